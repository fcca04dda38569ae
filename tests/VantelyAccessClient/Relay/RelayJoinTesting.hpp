#pragma once

// One end of a relay session as a device joins it: a WebSocket of our own
// client to the relay shard, the relay's challenge answered with the signed
// join, the ready message checked (window 16), and an acknowledged channel
// over the socket; then a byte-exact exchange with the other end.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Relay/RelayAcknowledgedChannel.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {

/// Connects to `relayURL` (the allocation's shard) and joins the allocation
/// as `device`; the joined socket.
inline runtime::asio::awaitable<std::shared_ptr<net::http::WebSocketConnection>> joinRelaySession(
    runtime::asio::any_io_executor executor, URL relayURL, RelayAllocation allocation, const TestDevice& device) {
    auto socket = net::http::WebSocketConnection::create(
        executor, relayURL, {"vantely-relay-v3", RelayAcknowledgedChannel::maximumDeliveredFrameBytes, std::nullopt});
    co_await socket->connect();
    auto challengeMessage = co_await socket->receive();
    auto challenge = RelayChallenge::read(textOf(challengeMessage.data), RelayChallenge::relaySocketVersion);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    auto join = device.sign(RelayJoin::answering(allocation, challenge, now, false));
    co_await socket->send(bytesOf(coding::canonicalJSON(join)));
    auto readyMessage = co_await socket->receive();
    RelayReady::read(textOf(readyMessage.data), allocation, false);
    co_return socket;
}

/// The channel as the byte stream the relay's users see.
inline OpaqueRelayStream streamOf(std::shared_ptr<RelayAcknowledgedChannel> channel) {
    return OpaqueRelayStream{
        [channel]() -> runtime::asio::awaitable<std::optional<Bytes>> { co_return co_await channel->read(); },
        [channel](Bytes message) { return channel->write(std::move(message)); },
        [channel] { channel->close(); },
        [channel] { return channel->finishWrites(); },
    };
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
/// channel paced as the loopback probe. The reader reads once more at the
/// end, to acknowledge the last chunk it took.
inline RelayExchangeDigests exchangeOverRelay(runtime::asio::any_io_executor executor, const URL& relayURL,
                                              const RelayAllocation& allocation, const TestDevice& device,
                                              std::uint64_t total, RelayEndsMeeting& meeting) {
    std::shared_ptr<RelayAcknowledgedChannel> channel;
    runtime::Task<Bytes> sending, receiving, acknowledging;
    auto cleanUp = [&] {
        if (channel) channel->close();
        for (const auto* task : {&sending, &receiving, &acknowledging})
            if (*task) awaitOn(executor, task->join());
    };
    try {
        auto socket = awaitOn(executor, joinRelaySession(executor, relayURL, allocation, device));
        channel = RelayAcknowledgedChannel::overWebSocket(executor, socket,
                                                          RelayChannelPacing::loopbackThroughputProbe,
                                                          runtime::Clock::continuous());
        channel->start();
        auto stream = streamOf(channel);
        sending = runtime::spawn(executor, [stream, total]() -> runtime::asio::awaitable<Bytes> {
            Bytes digest = co_await sendPattern(stream, total);
            co_await stream.finishWrites();
            co_return digest;
        });
        receiving = runtime::spawn(executor, receiveDigest(stream, total));
        RelayExchangeDigests digests;
        digests.received = awaitOn(executor, receiving.value());
        acknowledging = runtime::spawn(executor, channel->read());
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
