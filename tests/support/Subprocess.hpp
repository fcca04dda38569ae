#pragma once

#include <string>
#include <vector>

namespace vantely::testing {

struct ProcessResult {
    int exitCode = -1;
    std::string output;  // standard output
};

/// Runs `argv` (no shell), feeding `input` on standard input and collecting
/// standard output; standard error goes to the test's own.
ProcessResult runProcess(const std::vector<std::string>& argv, const std::string& input = {});

/// A process that runs while the value lives (standard output discarded),
/// then is stopped by its pid (SIGTERM) and reaped.
class BackgroundProcess {
public:
    /// Throws std::runtime_error when the program cannot be started.
    explicit BackgroundProcess(const std::vector<std::string>& argv);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

private:
    int pid_ = 0;
};

/// A fresh private directory under $TMPDIR, removed with its contents when the
/// value goes away.
class TemporaryDirectory {
public:
    TemporaryDirectory();
    ~TemporaryDirectory();
    TemporaryDirectory(const TemporaryDirectory&) = delete;
    TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void write(const std::string& name, const std::string& contents) const;
    std::string read(const std::string& name) const;

private:
    std::string path_;
};

/// The repository root, for scripts and fixtures that tests run.
std::string sourceDirectory();

}  // namespace vantely::testing
