#pragma once

// One end of a relay session as a device joins it: a relay socket to the
// allocation's shard joined as the device, then a byte-exact exchange with
// the other end through the socket's stream.

#include <gtest/gtest.h>

#include <array>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {

/// A socket to `relayURL` (the allocation's shard) on `executor`, joined as
/// `device`; a plain "ws" URL is taken as a local service's.
inline std::shared_ptr<RelayWebSocket> joinRelaySession(runtime::asio::any_io_executor executor, const URL& relayURL,
                                                        const RelayAllocation& allocation, const TestDevice& device,
                                                        std::optional<RelayChannelPacing> pacing = std::nullopt,
                                                        bool reattaching = false) {
    RelayWebSocketOptions options;
    options.executor = executor;
    auto socket = RelayWebSocket::create(relayURL, relayURL.scheme() == "ws", pacing, options);
    awaitOn(executor, socket->join(allocation, device.signer(), reattaching));
    return socket;
}

/// Where the two ends of one session wait for each other: an end closes its
/// channel only when both have sent and received everything, since its
/// close ends the session for the other end too.
class RelayEndsMeeting {
public:
    void arrive() {
        std::lock_guard lock(mutex_);
        ++arrived_;
        changed_.notify_all();
    }
    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        if (!changed_.wait_for(lock, runtime::testing::safetyTimeout, [&] { return arrived_ >= 2; }))
            runtime::testing::abortHung("the other end of the relay session");
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int arrived_ = 0;
};

struct RelayExchangeDigests {
    Bytes sent;
    Bytes received;
};

/// Joins as `device` on `executor`'s loop, then sends `total` bytes of the
/// pattern and receives as many from the other end at once, through one
/// relay socket, its channel paced by `pacing` (by the role when absent).
/// The reader reads once more at the end, to acknowledge the last chunk it
/// took.
inline RelayExchangeDigests exchangeOverRelay(runtime::asio::any_io_executor executor, const URL& relayURL,
                                              const RelayAllocation& allocation, const TestDevice& device,
                                              std::uint64_t total, RelayEndsMeeting& meeting,
                                              std::optional<RelayChannelPacing> pacing = std::nullopt) {
    std::shared_ptr<RelayWebSocket> socket;
    runtime::Task<Bytes> sending, receiving;
    runtime::Task<std::optional<Bytes>> acknowledging;
    auto cleanUp = [&] {
        if (socket) socket->close();
        for (const auto* task : {&sending, &receiving})
            if (*task) awaitOn(executor, task->join());
        if (acknowledging) awaitOn(executor, acknowledging.join());
    };
    try {
        socket = joinRelaySession(executor, relayURL, allocation, device, pacing);
        auto stream = socket->stream();
        sending = runtime::spawn(executor, [stream, total]() -> runtime::asio::awaitable<Bytes> {
            Bytes digest = co_await sendPattern(stream, total);
            co_await stream.finishWrites();
            co_return digest;
        });
        receiving = runtime::spawn(executor, receiveDigest(stream, total));
        RelayExchangeDigests digests;
        digests.received = awaitOn(executor, receiving.value());
        acknowledging = runtime::spawn(executor, stream.receive());
        digests.sent = awaitOn(executor, sending.value());
        meeting.arriveAndWait();
        cleanUp();
        return digests;
    } catch (...) {
        meeting.arrive();
        cleanUp();
        throw;
    }
}

/// Runs one end of the session: 0 the host's, 1 the controller's.
using RelayEndRun = std::function<RelayExchangeDigests(std::size_t end, RelayEndsMeeting& meeting)>;

/// Runs both ends at once, each on a thread of its own; their digests, or
/// the first end's failure.
inline std::array<RelayExchangeDigests, 2> exchangeBothWays(const RelayEndRun& run) {
    RelayEndsMeeting meeting;
    std::array<RelayExchangeDigests, 2> digests;
    std::array<std::exception_ptr, 2> failures;
    std::array<std::thread, 2> ends;
    for (std::size_t end = 0; end < ends.size(); ++end) {
        ends[end] = std::thread([&, end] {
            try {
                digests[end] = run(end, meeting);
            } catch (...) {
                failures[end] = std::current_exception();
            }
        });
    }
    for (auto& end : ends) end.join();
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
    return digests;
}

}  // namespace vantely::testing
