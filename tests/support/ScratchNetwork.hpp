#pragma once

// A network namespace of a test's own, for tests that make links, addresses
// and routes: made when the body starts, gone when it ends.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// Why no namespace can be made here, or nothing.
inline std::optional<std::string> scratchNetworkUnavailable() {
    if (geteuid() != 0) return "network namespaces need root";
    if (runProcess({"sh", "-c", "command -v ip"}).exitCode != 0) return "ip is not installed";
    return std::nullopt;
}

#define SKIP_WITHOUT_SCRATCH_NETWORK() \
    if (auto unavailable = ::vantely::testing::scratchNetworkUnavailable()) GTEST_SKIP() << *unavailable

/// Runs `body` on a thread of its own in a new, empty network namespace
/// (loopback up). Processes the body starts (`ip`, say) share it; it goes
/// with the thread, so nothing of it outlives the call.
template <class Body>
void inScratchNetwork(Body body) {
    std::exception_ptr failure;
    std::thread inside([&] {
        try {
            if (unshare(CLONE_NEWNET) != 0) throw std::runtime_error("cannot make a network namespace");
            if (runProcess({"ip", "link", "set", "lo", "up"}).exitCode != 0)
                throw std::runtime_error("cannot bring loopback up");
            body();
        } catch (...) {
            failure = std::current_exception();
        }
    });
    inside.join();
    if (failure) std::rethrow_exception(failure);
}

/// Runs `ip ARGUMENTS...` in the calling thread's namespace; false when it failed.
inline bool ip(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProcess(argv).exitCode == 0;
}

}  // namespace vantely::testing
