#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "AccessService/Relay/RelayFrames.hpp"
#include "AccessService/Relay/RelayService.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/MemoryServiceSocket.hpp"

// A relay on a virtual clock and the two devices of its sessions, with
// clients that speak to it as the devices' relay sockets do: challenge,
// signed join, ready, then data frames and acknowledgements checked by the
// clients' own rules.

namespace vantely::testing {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

/// A device with its signing key.
struct RelayTestDevice {
    PairingDevice device;
    crypto::P256PrivateKey key;

    static RelayTestDevice make(std::string name, PairingDevice::Kind kind) {
        auto key = crypto::P256PrivateKey::generate();
        return {PairingDevice{UUID::random(), std::move(name), kind, key.publicKey().uncompressed()}, key};
    }
    PairingSigner signer() const { return PairingSigner::local(device, key); }
};

/// What a joining client sends, and how it may be spoiled.
struct RelayJoinPlan {
    bool reattaching = false;
    /// Signs with this device instead of the role's.
    std::optional<RelayTestDevice> signedBy;
    std::optional<Bytes> ticket;
    std::optional<Bytes> challenge;
    bool spoilSignature = false;
};

inline RelayJoinPlan reattachingPlan(bool reattaching) {
    RelayJoinPlan plan;
    plan.reattaching = reattaching;
    return plan;
}

/// One client socket on the relay: the test's end of an in-memory pair whose
/// other end the relay's handler serves.
class RelayTestSocket {
public:
    RelayTestSocket(const service::SocketRoute& route, asio::any_io_executor executor, std::uint32_t shard) {
        auto ends = MemoryServiceSocket::pair();
        relayEnd_ = ends.first;
        clientEnd_ = ends.second;
        handler_ = runtime::spawn(executor, route.handle(relayEnd_, shard));
    }
    ~RelayTestSocket() { handler_.cancel(); }
    RelayTestSocket(const RelayTestSocket&) = delete;
    RelayTestSocket& operator=(const RelayTestSocket&) = delete;

    MemoryServiceSocket& client() { return *clientEnd_; }

    /// Waits until the relay's handler of this socket has returned.
    asio::awaitable<void> handlerEnded() const { co_await handler_.join(); }

    asio::awaitable<void> send(Bytes message, bool binary = true) {
        service::SocketMessage outgoing{binary, std::move(message)};
        co_await clientEnd_->send(std::move(outgoing));
    }

    /// The next message; fails the test when the socket closed instead.
    asio::awaitable<Bytes> receiveMessage() {
        service::SocketEvent event = co_await clientEnd_->receive(1 << 20);
        auto* message = std::get_if<service::SocketMessage>(&event);
        if (!message) {
            ADD_FAILURE() << "socket closed with " << std::get<service::SocketClosed>(event).code;
            co_return Bytes{};
        }
        EXPECT_TRUE(message->binary);
        co_return std::move(message->data);
    }

    /// The code the relay closed with; a message first fails the test (0),
    /// unless `skippingMessages` lets messages queued before the close pass.
    asio::awaitable<std::uint16_t> closeCode(bool skippingMessages = false) {
        for (;;) {
            service::SocketEvent event = co_await clientEnd_->receive(1 << 20);
            if (auto* closed = std::get_if<service::SocketClosed>(&event)) co_return closed->code;
            if (!skippingMessages) {
                ADD_FAILURE() << "a message came where the socket should have closed";
                co_return 0;
            }
        }
    }

    asio::awaitable<RelayChallenge> challenge() {
        Bytes message = co_await receiveMessage();
        RelayChallenge challenge = RelayChallenge::read(textOf(message), RelayChallenge::relaySocketVersion);
        co_return challenge;
    }

    /// Joins as the allocation's role; returns the ready message after the
    /// client's own checks.
    asio::awaitable<RelayReady> join(RelayAllocation allocation, const RelayTestDevice& device,
                                     std::int64_t now, RelayJoinPlan plan = {}) {
        co_await sendJoin(allocation, device, now, plan);
        Bytes message = co_await receiveMessage();
        RelayReady ready = RelayReady::read(textOf(message), allocation, plan.reattaching);
        co_return ready;
    }

    asio::awaitable<void> sendJoin(RelayAllocation allocation, const RelayTestDevice& device, std::int64_t now,
                                   RelayJoinPlan plan = {}) {
        RelayChallenge challenge = co_await this->challenge();
        RelayJoin join = RelayJoin::answering(allocation, challenge, now, plan.reattaching);
        if (plan.ticket) join.ticket = *plan.ticket;
        if (plan.challenge) join.challenge = *plan.challenge;
        const PairingSigner signer = (plan.signedBy ? *plan.signedBy : device).signer();
        auto signing = signer.sign(std::move(join));
        SignedPairing<RelayJoin> signedJoin = co_await std::move(signing);
        if (plan.spoilSignature) signedJoin.signature.back() ^= 0x01;
        Bytes message = bytesOf(coding::canonicalJSON(signedJoin));
        co_await send(std::move(message));
    }

    /// Sends one chunk as the client's channel does: 0x00 and the payload.
    asio::awaitable<void> sendChunk(ByteView payload) {
        Bytes frame{relay_frame::dataType};
        append(frame, payload);
        co_await send(std::move(frame));
    }

    /// One delivered chunk and its tag, checked as the receiving channel checks
    /// a delivered data frame.
    asio::awaitable<std::pair<Bytes, Bytes>> receiveChunk() {
        Bytes frame = co_await receiveMessage();
        constexpr std::size_t shortest = 2 + relay_frame::tagBytes;
        EXPECT_GE(frame.size(), shortest);
        EXPECT_LE(frame.size(), relay_frame::maximumDeliveredFrameBytes);
        if (frame.size() < shortest) co_return std::pair<Bytes, Bytes>{};
        EXPECT_EQ(frame[0], relay_frame::dataType);
        Bytes tag(frame.end() - relay_frame::tagBytes, frame.end());
        Bytes payload(frame.begin() + 1, frame.end() - relay_frame::tagBytes);
        co_return std::pair{std::move(payload), std::move(tag)};
    }

    asio::awaitable<void> acknowledge(ByteView tag) { co_await send(relay_frame::acknowledgementFrame(tag)); }

    /// An acknowledgement as the sending channel checks it: type 1, 33 bytes.
    asio::awaitable<Bytes> receiveAcknowledgement() {
        Bytes frame = co_await receiveMessage();
        EXPECT_EQ(frame.size(), relay_frame::acknowledgementBytes);
        EXPECT_EQ(frame.empty() ? 0xff : frame[0], relay_frame::acknowledgementType);
        co_return frame;
    }

private:
    std::shared_ptr<MemoryServiceSocket> relayEnd_;
    std::shared_ptr<MemoryServiceSocket> clientEnd_;
    runtime::Task<> handler_;
};

/// Sends up to a window of chunks of `data` from `offset` on, each at most
/// `chunkBytes`; returns how many it sent.
inline asio::awaitable<std::size_t> sendRelayWindow(RelayTestSocket& socket, ByteView data, std::size_t& offset,
                                                    std::size_t chunkBytes) {
    std::size_t sent = 0;
    while (offset < data.size() && sent < relay_frame::windowChunks) {
        const std::size_t length = std::min(chunkBytes, data.size() - offset);
        co_await socket.sendChunk(data.subspan(offset, length));
        offset += length;
        ++sent;
    }
    co_return sent;
}

/// Receives `count` chunks into `received`, acknowledging each with its tag
/// as the receiving channel does; returns the tags in order.
inline asio::awaitable<std::vector<Bytes>> receiveAndAcknowledge(RelayTestSocket& socket, std::size_t count,
                                                                 Bytes& received) {
    std::vector<Bytes> tags;
    for (std::size_t index = 0; index < count; ++index) {
        auto [payload, tag] = co_await socket.receiveChunk();
        append(received, payload);
        co_await socket.acknowledge(tag);
        tags.push_back(std::move(tag));
    }
    co_return tags;
}

/// The sender sees one acknowledgement per chunk, in order, each carrying the
/// tag the receiver acknowledged.
inline asio::awaitable<void> expectAcknowledgements(RelayTestSocket& socket, const std::vector<Bytes>& tags) {
    for (const Bytes& tag : tags) {
        Bytes frame = co_await socket.receiveAcknowledgement();
        EXPECT_EQ(Bytes(frame.begin() + 1, frame.end()), tag);
    }
}

/// Carries `towardsB` from a to b and `towardsA` from b to a at the same time,
/// a window per direction per round; returns what each side received.
inline asio::awaitable<std::pair<Bytes, Bytes>> exchangeBothWays(RelayTestSocket& a, RelayTestSocket& b,
                                                                 ByteView towardsB, ByteView towardsA,
                                                                 std::size_t chunkBytes) {
    std::size_t offsetB = 0, offsetA = 0;
    Bytes receivedByB, receivedByA;
    while (offsetB < towardsB.size() || offsetA < towardsA.size()) {
        const std::size_t sentByA = co_await sendRelayWindow(a, towardsB, offsetB, chunkBytes);
        const std::size_t sentByB = co_await sendRelayWindow(b, towardsA, offsetA, chunkBytes);
        auto tagsFromB = co_await receiveAndAcknowledge(b, sentByA, receivedByB);
        auto tagsFromA = co_await receiveAndAcknowledge(a, sentByB, receivedByA);
        co_await expectAcknowledgements(a, tagsFromB);
        co_await expectAcknowledgements(b, tagsFromA);
    }
    co_return std::pair{std::move(receivedByB), std::move(receivedByA)};
}

/// A relay on a virtual clock with one host and one controller device.
class RelayTestBed {
public:
    static constexpr std::int64_t startWallSeconds = 1'800'000'000;

    explicit RelayTestBed(service::RelayLimits limits = {})
        : relay_(service::ServiceClock{virtualClock_.clock(), [this] { return wallSeconds(); }}, loop_.executor(),
                 limits) {}

    std::int64_t wallSeconds() const {
        return startWallSeconds +
               std::chrono::duration_cast<std::chrono::seconds>(virtualClock_.now().time_since_epoch()).count();
    }

    /// A granted session between the two devices, on a relay shard that serves its route.
    service::RelaySessionGrant grant(std::optional<std::int64_t> carrierVersion = 1, std::int64_t expiresIn = 60) {
        service::RelaySessionGrant granted;
        granted.sessionID = UUID::random();
        granted.route = AccessRoute{AccessRoute::Paired{UUID::random(), host.device.id}};
        granted.host = host.device;
        granted.controller = controller.device;
        granted.hostTicket = randomBytes(RelayAllocation::ticketSize);
        granted.controllerTicket = randomBytes(RelayAllocation::ticketSize);
        granted.expiresAt = wallSeconds() + expiresIn;
        granted.relayShard = granted.route.shardIndex() * 4 + 2;
        granted.carrierVersion = carrierVersion;
        relay_.sessions().grant(granted);
        return granted;
    }

    /// The allocation a side received for `granted`, as far as its relay socket reads it.
    static RelayAllocation allocationFor(const service::RelaySessionGrant& granted, RelayRole role) {
        RelayAllocation allocation;
        allocation.sessionID = granted.sessionID;
        allocation.role = role;
        allocation.ticket = role == RelayRole::host ? granted.hostTicket : granted.controllerTicket;
        allocation.expiresAt = granted.expiresAt;
        allocation.relayShard = granted.relayShard;
        allocation.carrierVersion = granted.carrierVersion;
        return allocation;
    }

    const RelayTestDevice& deviceOf(RelayRole role) const { return role == RelayRole::host ? host : controller; }

    std::unique_ptr<RelayTestSocket> connect(std::uint32_t shard) {
        return std::make_unique<RelayTestSocket>(relay_.relayRoute(), loop_.executor(), shard);
    }

    /// A socket joined as `role` of `granted`, with its ready message.
    asio::awaitable<std::pair<std::unique_ptr<RelayTestSocket>, RelayReady>> joined(
        const service::RelaySessionGrant& granted, RelayRole role, bool reattaching = false) {
        auto socket = connect(static_cast<std::uint32_t>(granted.relayShard));
        auto joining = socket->join(allocationFor(granted, role), deviceOf(role), wallSeconds(),
                                    reattachingPlan(reattaching));
        RelayReady ready = co_await std::move(joining);
        co_return std::pair{std::move(socket), std::move(ready)};
    }

    struct JoinedSides {
        std::unique_ptr<RelayTestSocket> host;
        std::unique_ptr<RelayTestSocket> controller;
    };
    /// The host's, then the controller's first join on `granted`.
    asio::awaitable<JoinedSides> bothJoined(const service::RelaySessionGrant& granted) {
        auto host = co_await joined(granted, RelayRole::host);
        auto controller = co_await joined(granted, RelayRole::controller);
        co_return JoinedSides{std::move(host.first), std::move(controller.first)};
    }

    /// Runs a test body on the relay's event loop.
    void run(asio::awaitable<void> body) { awaitOn(loop_.executor(), std::move(body)); }

    /// Waits until the earliest sleeper is due `dueIn` from now (sleeps whose
    /// tasks were cancelled leave the clock a moment later), then moves the
    /// clock on by `by`, all the way by default.
    asio::awaitable<void> advanceOnceDue(std::chrono::seconds dueIn, std::optional<std::chrono::seconds> by = {}) {
        const runtime::ContinuousInstant due = virtualClock_.now() + dueIn;
        while (virtualClock_.nextDeadline() != due) co_await asio::post(loop_.executor(), asio::use_awaitable);
        virtualClock_.advance(by.value_or(dueIn));
    }

    service::RelaySessions sessions() const { return relay_.sessions(); }

    RelayTestDevice host = RelayTestDevice::make("Studio Mac", PairingDevice::Kind::mac);
    RelayTestDevice controller = RelayTestDevice::make("Travel iPad", PairingDevice::Kind::iPad);

private:
    PeerThread loop_;
    runtime::VirtualClock virtualClock_;
    service::RelayService relay_;
};

}  // namespace vantely::testing
