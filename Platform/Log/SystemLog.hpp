#pragma once

#include <functional>
#include <string>
#include <string_view>

// The system's log: lines of a subsystem and category go to syslog(3) (the
// journal on a systemd machine) under the ident "vantely-link", facility
// LOG_USER. A test installs a sink that receives the lines instead.

namespace vantely::logging {

enum class LogLevel { info, error };

/// One line as it was logged.
struct LogLine {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    std::string message;

    friend bool operator==(const LogLine&, const LogLine&) = default;
};

/// A subsystem and category to log under; cheap to copy, any thread.
class SystemLogger {
public:
    SystemLogger(std::string subsystem, std::string category);

    void info(std::string_view message) const;
    void error(std::string_view message) const;

    const std::string& subsystem() const { return subsystem_; }
    const std::string& category() const { return category_; }

private:
    void log(LogLevel level, std::string_view message) const;

    std::string subsystem_;
    std::string category_;
};

using LogSink = std::function<void(const LogLine&)>;

/// While it lives, every line of this process goes to `sink` (called on the
/// logging thread, with no lock held) instead of syslog; the sink it replaced
/// (or syslog) comes back when it goes away. Sinks nest; one at a time is
/// meant for tests.
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink previous_;
};

}  // namespace vantely::logging
