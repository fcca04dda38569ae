#pragma once

// Scratch folders of a user for worker processes and the calls made to them:
// a private runtime folder, data and state folders, and the service named on
// loopback, nothing else of the test's environment.

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/Subprocess.hpp"
#include "tests/support/UnixSocketConnection.hpp"

namespace vantely::testing {

class WorkerScratchHome {
public:
    WorkerScratchHome() {
        for (const auto* folder : {"run", "data", "state", "config"})
            std::filesystem::create_directory(root() / folder);
        std::filesystem::permissions(root() / "run", std::filesystem::perms(0700));
    }

    std::filesystem::path root() const { return scratch_.path(); }
    /// A file of the test's own in the scratch folder.
    std::string file(const std::string& name) const { return scratch_.file(name); }
    std::string read(const std::string& name) const { return scratch_.read(name); }
    std::filesystem::path socket() const { return root() / "run" / "vantely-link" / "after-login.sock"; }
    std::filesystem::path journal() const { return root() / "state" / "vantely-link" / "logs" / "worker-0.jsonl"; }

    /// `program` with its arguments, run in these folders alone.
    std::vector<std::string> command(const std::vector<std::string>& program,
                                     const std::string& serviceURL = "http://127.0.0.1:9") const {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        std::vector<std::string> argv{"env",
                                      "-i",
                                      "HOME=" + root().string(),
                                      "XDG_RUNTIME_DIR=" + (root() / "run").string(),
                                      "XDG_DATA_HOME=" + (root() / "data").string(),
                                      "XDG_STATE_HOME=" + (root() / "state").string(),
                                      "XDG_CONFIG_HOME=" + (root() / "config").string(),
                                      "VANTELY_ACCESS_SERVICE_URL=" + serviceURL,
                                      "ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "")};
        argv.insert(argv.end(), program.begin(), program.end());
        return argv;
    }

    /// Whether something accepts connections on the worker's socket.
    bool answers() const { return connectUnixSocket(socket()).has_value(); }

private:
    TemporaryDirectory scratch_;
};

}  // namespace vantely::testing
