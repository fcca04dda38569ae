/*
 * Sends each log line either to an installed sink or to syslog. The current sink is process-wide
 * state behind a mutex, and ScopedLogSink swaps it in and puts the former one back, so nested
 * scopes must end in reverse order.
 */
#include "Platform/Log/SystemLog.hpp"

#include <syslog.h>

#include <mutex>
#include <utility>

namespace vantely::logging {
namespace {

// openlog may keep this pointer instead of copying the text, so it must stay valid for the whole
// process, as a literal does.
constexpr const char* systemLogIdent = "vantely-link";

struct SystemLogSinks {
    std::mutex mutex;
    LogSink sink;
};

SystemLogSinks& systemLogSinks() {
    static auto& sinks = *new SystemLogSinks;  // outlives every static logger
    return sinks;
}

void openSystemLog() {
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog(systemLogIdent, LOG_PID, LOG_USER); });
}

}  // namespace

SystemLogger::SystemLogger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void SystemLogger::info(std::string_view message) const { log(LogLevel::info, message); }

void SystemLogger::error(std::string_view message) const { log(LogLevel::error, message); }

void SystemLogger::log(LogLevel level, std::string_view message) const {
    LogSink sink;
    {
        auto& sinks = systemLogSinks();
        std::lock_guard lock(sinks.mutex);
        // The sink is copied so that it runs without the lock and may itself log without deadlock.
        sink = sinks.sink;
    }
    if (sink) {
        sink(LogLine{subsystem_, category_, level, std::string(message)});
        return;
    }
    openSystemLog();
    // The message need not end in a NUL, so the call below passes its length as the precision.
    const int priority = level == LogLevel::error ? LOG_ERR : LOG_INFO;
    // The text is always an argument, never the format.
    ::syslog(priority, "[%s:%s] %.*s", subsystem_.c_str(), category_.c_str(), static_cast<int>(message.size()),
             message.data());
}

ScopedLogSink::ScopedLogSink(LogSink sink) {
    auto& sinks = systemLogSinks();
    std::lock_guard lock(sinks.mutex);
    previous_ = std::exchange(sinks.sink, std::move(sink));
}

ScopedLogSink::~ScopedLogSink() {
    auto& sinks = systemLogSinks();
    std::lock_guard lock(sinks.mutex);
    sinks.sink = std::move(previous_);
}

}  // namespace vantely::logging
