#pragma once

#include <chrono>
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

/// A process that runs beside the test (no shell): its standard input an
/// open pipe, its standard output written to `outputFile` (discarded when
/// empty), its standard error the test's own. Ended by stop(), finish() or
/// destruction.
class BackgroundProcess {
public:
    explicit BackgroundProcess(const std::vector<std::string>& argv, const std::string& outputFile = {});
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    /// Writes `text` to its standard input; false once the pipe is closed.
    bool write(const std::string& text);
    /// Whether it has not exited yet (reaping it when it has).
    bool running();
    /// Closes its standard input and waits for it to exit, 30 s at most
    /// before killing it; its exit code (128 + the signal when a signal ended
    /// it, so 137 after that kill).
    int finish();
    /// Ends it with SIGTERM, if it still runs (suspended too), and reaps it,
    /// killing it when it has not exited within 10 s; idempotent. Its exit code.
    int stop();
    /// Ends it with SIGKILL, as a crash or a power cut does (nothing of it
    /// runs to an orderly end), and reaps it; its exit code (137).
    int crash();
    /// Stops it with SIGSTOP, as a peer that hangs without closing anything.
    void suspend();
    int pid() const { return pid_; }
    /// Whether it has a handler of its own for `signal` (it is ready for
    /// the signal to mean something to it).
    bool catches(int signal) const;

private:
    int reap(std::chrono::seconds grace);

    int pid_ = -1;
    int input_ = -1;
    int exitCode_ = -1;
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

/// Makes a test authority in `directory` (scripts/test-ca.sh): ca.pem, and
/// server.pem with its key server-key.pem for `hostName`; whether it worked.
inline bool makeTestAuthority(const TemporaryDirectory& directory, const std::string& hostName) {
    return runProcess({sourceDirectory() + "/scripts/test-ca.sh", directory.path(), hostName}).exitCode == 0;
}

}  // namespace vantely::testing
