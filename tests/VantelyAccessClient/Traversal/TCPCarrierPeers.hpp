#pragma once

// Traversal TCP carriers between real peers on loopback: a peer TLS
// listener with a stream-carrier handler on the host's side, connections
// dialled to it on "vantely-stream-carrier/1", the attachment exchange over
// them, and carriers running under two byte streams. Carrier probes run on a
// virtual clock of their own; the test's sockets are counted at the end.

#include <gtest/gtest.h>


#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPCarrier.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"
#include "tests/support/OpenDescriptors.hpp"
#include "tests/support/TraversalTCPAttachmentExchange.hpp"

namespace vantely::testing {

/// Both ends of one connection that reached the host's carrier handler.
struct CarrierConnections {
    std::shared_ptr<PeerTLSConnection> host;
    std::shared_ptr<PeerTLSConnection> controller;
};

/// A carrier running under its byte stream, and the round trips it reported.
struct RunningCarrier {
    std::shared_ptr<TraversalTCPCarrier> carrier;
    std::shared_ptr<TraversalByteStream> stream;
    runtime::Task<void> run;
    std::shared_ptr<std::atomic<std::int64_t>> samples = std::make_shared<std::atomic<std::int64_t>>(0);
};

class TCPCarrierPeers : public RealPeersFixture {
protected:
    void SetUp() override {
        // The process-wide and the test's reactors exist before the count,
        // so only what the test opens is counted.
        for (const auto& executor : {traversalExecutor(), loop.executor()}) {
            runtime::asio::ip::tcp::socket socket(executor);
            socket.open(runtime::asio::ip::tcp::v4());
        }
        socketsBefore_ = openSocketCount();
    }

    void TearDown() override {
        for (auto& running : running_) {
            running.carrier->close();
            running.stream->close();
            std::ignore = failureOf(loop, running.run);
        }
        running_.clear();
        RealPeersFixture::TearDown();
        waitUntil([&] { return openSocketCount() <= socketsBefore_; }, "every socket closed");
    }

    /// The host's listener, started on first use.
    std::uint16_t listenerPort() {
        if (!listener_) listener_ = listen(hostIdentity, KeyPin(controllerIdentity.publicKey()).predicate(), true);
        return *listener_->boundPort();
    }

    /// A ready connection from the controller to `port` (the listener's by
    /// default) and its end that the host's carrier handler received.
    CarrierConnections connect(std::optional<std::uint16_t> port = std::nullopt) {
        std::uint16_t target = port ? *port : listenerPort();
        std::size_t handedBefore = handed.entries().size();
        auto controller =
            dial(target, controllerIdentity, KeyPin(hostIdentity.publicKey()).predicate(), carrierProtocol);
        auto failure = startFailure(controller);
        if (failure) std::rethrow_exception(failure);
        waitUntil([&] { return handed.entries().size() == handedBefore + 1; }, "a carrier connection handed over");
        auto entry = handed.entries().back();
        EXPECT_TRUE(entry.toCarrier);
        return {entry.connection, controller};
    }

    /// What the host's session knows, at `currentEpoch`.
    TraversalTCPAttachment::HostSessionView hostView(std::uint64_t currentEpoch = 0) const {
        return {sessionID, currentEpoch, controllerIdentity.publicKey(), hostKeys};
    }

    /// Both sides of the attachment exchange for `epoch`; the host's
    /// current epoch is the one before.
    void attach(const CarrierConnections& connections, std::uint64_t epoch) {
        auto host = runtime::spawn(loop.executor(), attachAsHost(connections.host, hostView(epoch - 1)));
        auto controller = runtime::spawn(loop.executor(),
                                         attachAsController(connections.controller, controllerKeys, sessionID, epoch));
        loop.wait(host);
        loop.wait(controller);
    }

    /// A carrier over `connection` for `epoch`, running under `stream`, or
    /// else under a fresh byte stream of `keys` with the tcp carrier selected.
    RunningCarrier startCarrier(const std::shared_ptr<PeerTLSConnection>& connection,
                                const TraversalAuthentication& keys, std::uint64_t epoch = 1,
                                std::shared_ptr<TraversalByteStream> stream = nullptr) {
        RunningCarrier running;
        running.stream = stream;
        if (!running.stream) {
            running.stream = TraversalByteStream::create(keys, {});
            running.stream->select(TraversalByteStream::Carrier::tcp, true);
        }
        running.carrier = TraversalTCPCarrier::create(connection, epoch, keys, carrierClock.clock());
        auto samples = running.samples;
        auto onRoundTrip = [samples](TraversalTCPCarrier::Duration,
                                     std::int64_t count) -> runtime::asio::awaitable<void> {
            *samples = count;
            co_return;
        };
        running.run = runtime::spawn(loop.executor(), running.carrier->run(running.stream, onRoundTrip));
        running_.push_back(running);
        return running;
    }

    PeerTLSIdentity hostIdentity = freshIdentity();
    PeerTLSIdentity controllerIdentity = freshIdentity();
    UUID sessionID = UUID::random();
    std::pair<TraversalAuthentication, TraversalAuthentication> sessionKeys = traversalKeyPair();
    TraversalAuthentication hostKeys = sessionKeys.first;
    TraversalAuthentication controllerKeys = sessionKeys.second;
    runtime::VirtualClock carrierClock;

private:
    std::shared_ptr<PeerTLSListener> listener_;
    std::vector<RunningCarrier> running_;
    std::size_t socketsBefore_ = 0;
};

}  // namespace vantely::testing
