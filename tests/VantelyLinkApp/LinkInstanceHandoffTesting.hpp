#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkApp/LinkInstanceHandoff.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

// Window launches as threads of the test process, in a runtime directory of
// their own: the test executable is the program both ends expect. Requests
// reach a log on a thread that stands for the interface's main loop.

namespace vantely::testing {

inline std::string handoffLink(const std::string& id) { return "vantely-benchmark://test/" + id + "#eyJ2IjoxfQ"; }

/// The requests delivered, in order, from the delivery thread.
class DeliveredRequests {
public:
    void add(LinkInstanceRequest request) {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    std::vector<LinkInstanceRequest> all() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    std::size_t count() const { return all().size(); }
    /// Whether `count` requests have come within the wait's limit.
    bool reach(std::size_t expected) const {
        return eventually([&] { return count() >= expected; });
    }

private:
    mutable std::mutex mutex_;
    std::vector<LinkInstanceRequest> requests_;
};

class LinkInstanceHandoffFixture : public ::testing::Test {
public:
    TemporaryDirectory runtimeDirectory;
    DeliveredRequests delivered;
    PeerThread sockets;
    PeerThread mainLoop;

    std::filesystem::path socketFolder() const {
        return std::filesystem::path(runtimeDirectory.path()) / "vantely-link";
    }
    std::filesystem::path socketPath() const { return socketFolder() / "app.sock"; }

    LinkInstanceSettings settings() {
        return LinkInstanceSettings{
            .environment = {.runtimeDirectory = runtimeDirectory.path()},
            .executable = std::filesystem::canonical("/proc/self/exe"),
            .socketExecutor = sockets.executor(),
            .clock = runtime::Clock::continuous(),
        };
    }

    LinkInstanceHandoff claim(const std::vector<std::string>& arguments) {
        return LinkInstanceHandoff::claim(arguments, settings());
    }

    /// Requests to `first` from now on reach the log.
    void deliverToLog(LinkInstanceHandoff& first, DeliveredRequests& log) {
        first.deliverTo(mainLoop.executor(), [&log](LinkInstanceRequest request) { log.add(std::move(request)); });
    }

    /// A launch that must be first, its requests delivered to `delivered`.
    LinkInstanceHandoff claimFirst(const std::vector<std::string>& arguments = {}) {
        LinkInstanceHandoff first = claim(arguments);
        EXPECT_EQ(first.role(), LinkInstanceHandoff::Role::first);
        deliverToLog(first, delivered);
        return first;
    }

    /// A later launch with `link`, which must be forwarded.
    void forward(const std::string& link) {
        EXPECT_EQ(claim({link}).role(), LinkInstanceHandoff::Role::forwarded) << link;
    }
};

}  // namespace vantely::testing
