#pragma once

// A channel over a link of the test's own to scripted routers at its other
// end, with an event loop and a virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "Platform/Runtime/VirtualClock.hpp"
#include "UPnPProvider/HTTPChannel.hpp"
#include "tests/UPnPProvider/ScratchLink.hpp"

namespace vantely::testing {

inline constexpr std::uint16_t routerPort = 5000;

/// One test's link, router namespace, event loop and virtual clock.
struct ChannelBench {
    ScratchRouterNamespace router;
    PeerThread loop;
    runtime::VirtualClock virtualClock;
    ApprovedLink link = approveScratchLink(loop.executor());

    HTTPChannel channel(runtime::Clock clock) const {
        return HTTPChannel(link, std::chrono::seconds(5), HTTPResponseLimits::gateway(), std::move(clock));
    }
    HTTPChannel channel() const { return channel(virtualClock.clock()); }
    PinnedEndpoint pinned(std::uint16_t port = routerPort) const {
        return link.pin("http://10.77.0.1:" + std::to_string(port) + "/rootDesc.xml");
    }
    HTTPExchange run(runtime::asio::awaitable<HTTPExchange> work) { return awaitOn(loop.executor(), std::move(work)); }
    /// The error `work` fails with (a test failure when it succeeds).
    template <class Failure, class T>
    auto failure(runtime::asio::awaitable<T> work) {
        try {
            awaitOn(loop.executor(), std::move(work));
        } catch (const Failure& failure) {
            return failure.error();
        }
        ADD_FAILURE() << "the exchange succeeded";
        return std::decay_t<decltype(std::declval<Failure>().error())>{};
    }
};

/// Answers every request with `response`, then closes; `request` gets the last request.
inline ScriptedRouter::Script answering(std::string response, std::string* request = nullptr) {
    return [response, request](int connection) {
        auto received = readRequest(connection);
        if (request) *request = received;
        writeAll(connection, response);
    };
}

/// Reads the request, tells `arrived`, then stays silent until the client closes.
inline ScriptedRouter::Script silentAfterRequest(std::promise<void>& arrived) {
    return [&arrived](int connection) {
        readRequest(connection);
        arrived.set_value();
        drainUntilClosed(connection);
    };
}

}  // namespace vantely::testing
