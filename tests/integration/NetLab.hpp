#pragma once

// The namespace lab of tests/netlab/netlab.sh for a test suite: built once
// before the suite, removed after it, skipped with a reason where the
// machine does not allow network namespaces.

#include <gtest/gtest.h>
#include <unistd.h>

#include <exception>
#include <optional>
#include <string>
#include <thread>

#include "tests/support/NetworkNamespace.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class NetLab {
public:
    /// Builds the lab, or returns why it cannot be built here.
    static std::optional<std::string> up(const std::string& prefix) {
        if (geteuid() != 0) return "network namespaces need root";
        for (const char* tool : {"ip", "nft", "turnserver"})
            if (runProcess({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0)
                return std::string(tool) + " is not installed (scripts/ensure-packages.sh installs it)";
        if (runProcess({"bash", script(), "up", prefix}).exitCode != 0)
            return "the lab could not be built (ip netns add or nft refused)";
        return std::nullopt;
    }
    static void down(const std::string& prefix) { runProcess({"bash", script(), "down", prefix}); }

    /// Runs `body` on a thread inside the lab's namespace `role`, so every
    /// socket, interface read and name lookup it makes (and those of the
    /// threads and processes it starts) belongs to that namespace.
    template <class Body>
    static void inNamespace(const std::string& prefix, const std::string& role, Body body) {
        std::exception_ptr failure;
        std::thread inside([&] {
            try {
                enterNetworkNamespace(prefix + "-" + role);
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        inside.join();
        if (failure) std::rethrow_exception(failure);
    }

private:
    static std::string script() { return sourceDirectory() + "/tests/netlab/netlab.sh"; }
};

/// A suite that shares one lab; each test starts with `SKIP_WITHOUT_LAB()`.
class NetLabSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        prefix_ = "vlab-" + std::to_string(getpid());
        unavailable_ = NetLab::up(prefix_);
    }
    static void TearDownTestSuite() {
        if (!unavailable_) NetLab::down(prefix_);
    }
    template <class Body>
    static void inNamespace(const std::string& role, Body body) {
        NetLab::inNamespace(prefix_, role, std::move(body));
    }

    static inline std::string prefix_;
    static inline std::optional<std::string> unavailable_;
};

#define SKIP_WITHOUT_LAB() \
    if (unavailable_) GTEST_SKIP() << "network namespace lab unavailable: " << *unavailable_

}  // namespace vantely::testing
