// TCP carriers between real peers on loopback: the attachment exchange over
// a listener's stream-carrier handler, bulk bytes both ways under two byte
// streams, the requests and answers that are refused, bad frames, probes,
// a peer that stops answering, and cancellation.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>

#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierInbound.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/VantelyAccessClient/Traversal/TCPCarrierPeers.hpp"
#include "tests/support/FailureCase.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;
namespace attachment = TraversalTCPAttachment;
using namespace std::chrono_literals;

// 16 × 2^20 = 16,777,216 bytes per direction. The switching test divides this length by three, so
// its two switches come once 5,592,405 and 11,184,810 bytes have been received.
constexpr std::uint64_t transferLength = std::uint64_t(16) << 20;

using TCPCarrierLoopback = TCPCarrierPeers;

TEST_F(TCPCarrierLoopback, AttachedCarriersMoveSixteenMebibytesEachWayByteExact) {
    auto connections = connect();
    // The attachment exchange must finish before the carriers start, because both use the same
    // connection and a carrier would take the exchange's bytes for its own frames.
    attach(connections, 1);
    auto host = startCarrier(connections.host, hostKeys);
    auto controller = startCarrier(connections.controller, controllerKeys);

    // The four tasks are spawned before any is waited for, so both directions move at the same
    // time and each sender has a reader taking its bytes away. Waiting for a sender first could
    // stall once the buffers between the two ends were full.
    auto hostSends = runtime::spawn(loop.executor(), sendPattern(byteStreamRecord(host.stream), transferLength));
    auto controllerSends =
        runtime::spawn(loop.executor(), sendPattern(byteStreamRecord(controller.stream), transferLength));
    auto controllerReceives =
        runtime::spawn(loop.executor(), receiveDigest(byteStreamRecord(controller.stream), transferLength));
    auto hostReceives = runtime::spawn(loop.executor(), receiveDigest(byteStreamRecord(host.stream), transferLength));
    // The results are compared crosswise: what one end's sender computed over its pattern must
    // equal what the other end's receiver computed over the bytes that arrived.
    EXPECT_EQ(loop.wait(hostSends), loop.wait(controllerReceives));
    EXPECT_EQ(loop.wait(controllerSends), loop.wait(hostReceives));

    // The first probe of each end was answered and reported.
    waitUntil([&] { return *host.samples >= 1 && *controller.samples >= 1; }, "both first probes answered");
    // Moving the last byte does not end a carrier. Both runs must still be going here, since
    // nothing has closed a stream or cancelled a run.
    EXPECT_FALSE(host.run.isFinished());
    EXPECT_FALSE(controller.run.isFinished());
    // A lower bound, because the test does not fix how the counter treats anything beyond the 16
    // MiB of payload.
    EXPECT_GE(host.stream->byteCounters().directBytes, transferLength);
}

TEST_F(TCPCarrierLoopback, TheStreamSwitchesFromTheRelayToTheAttachedCarrierAndBackMidTransfer) {
    auto connections = connect();
    attach(connections, 1);
    // The streams are made here, not left to startCarrier, because the relay and the TCP carrier
    // of one end must serve the same stream. That shared state is what lets a transfer continue on
    // the other route.
    auto hostStream = TraversalByteStream::create(hostKeys, {});
    auto controllerStream = TraversalByteStream::create(controllerKeys, {});
    // A direction is built on the stream that receives from it: the host transmits into
    // toController, which delivers to controllerStream, and the other way round.
    MemoryRelayDirection toController(controllerStream), toHost(hostStream);
    // Four tasks make up the relay: one transmitter per end and one pump per direction. They run
    // beside the TCP carriers for the whole test, so either route is ready when it is selected.
    std::vector<runtime::Task<void>> relay = {
        runtime::spawn(loop.executor(),
                       hostStream->transmit(TraversalByteStream::Carrier::relay, toController.sender())),
        runtime::spawn(loop.executor(),
                       controllerStream->transmit(TraversalByteStream::Carrier::relay, toHost.sender())),
        runtime::spawn(loop.executor(), toController.pump()),
        runtime::spawn(loop.executor(), toHost.pump()),
    };
    auto host = startCarrier(connections.host, hostKeys, 1, hostStream);
    auto controller = startCarrier(connections.controller, controllerKeys, 1, controllerStream);

    // Both ends are switched together, so data and whatever the receiver sends back move to the
    // same route.
    auto select = [&](TraversalByteStream::Carrier carrier) {
        hostStream->select(carrier, false);
        controllerStream->select(carrier, false);
    };
    // Counts the switches and also serves as the state of the progress callback. It is atomic
    // because the callback runs in a task on the loop while the test body reads it at the end.
    std::atomic<int> switches = 0;
    auto progress = [&](std::uint64_t received) {
        // Each branch asks for a different count, so each switch happens once although the
        // callback is called repeatedly: 0 becomes 1 at a third of the transfer, 1 becomes 2 at
        // two thirds.
        if (switches == 0 && received >= transferLength / 3) {
            select(TraversalByteStream::Carrier::tcp);
            switches = 1;
        } else if (switches == 1 && received >= 2 * transferLength / 3) {
            select(TraversalByteStream::Carrier::relay);
            switches = 2;
        }
    };
    auto sending = runtime::spawn(loop.executor(), sendPattern(byteStreamRecord(hostStream), transferLength));
    auto receiving =
        runtime::spawn(loop.executor(), receiveDigest(byteStreamRecord(controllerStream), transferLength, progress));
    // Equal digests over the whole length mean that no byte was lost, repeated or reordered across
    // the two switches, even those under way on the route being left.
    EXPECT_EQ(loop.wait(sending), loop.wait(receiving));
    EXPECT_EQ(switches, 2);
    // Without these two checks the digest could match with the entire transfer on one route.
    // Nonzero counts on both show that the switches really moved traffic.
    EXPECT_GT(hostStream->byteCounters().relayBytes, 0u);
    EXPECT_GT(hostStream->byteCounters().directBytes, 0u);

    // The relay directions and both streams are closed before the tasks are joined, as the tasks
    // would otherwise go on waiting for data. How each one ends does not matter here, but it must
    // end before the locals it uses go away.
    toController.close();
    toHost.close();
    hostStream->close();
    controllerStream->close();
    for (const auto& task : relay) std::ignore = failureOf(loop, task);
}

/// Judges `request` at the host end of `connections` after `challenge`.
std::optional<PairingError> hostVerdict(const CarrierConnections& connections, const attachment::Request& request,
                                        ByteView challenge, const attachment::HostSessionView& view) {
    // Turns the outcome into a value: nullopt when answerRequest returns, otherwise the
    // PairingError it threw. The request is already built when this runs, so an error from making
    // it is not mistaken for the host's refusal.
    return failureCaseOf<PairingError>([&] { attachment::answerRequest(*connections.host, request, challenge, view); });
}

TEST_F(TCPCarrierLoopback, TheHostRefusesARequestThatIsNotFreshNotOursOrNotMadeOnThisConnection) {
    // Requests are made on the first connection. The second exists for the replay case, where an
    // otherwise fresh proof reaches the host over a different TLS connection.
    auto first = connect();
    auto second = connect();
    Bytes challenge = attachment::makeChallenge();
    auto requestFor = [&](std::uint64_t epoch, const TraversalAuthentication& keys) {
        return attachment::makeRequest(*first.controller, keys, sessionID, epoch, challenge);
    };
    // The bound is exclusive: limit - 1 is accepted and limit itself refused. The lower bound is
    // exclusive too, so over a current epoch of 4 the request must carry 5 or more.
    constexpr std::uint64_t limit = attachment::epochLimit;
    struct Case {
        const char* label;
        // A function, not a stored result, so that a case is judged inside the loop under its own
        // trace label.
        std::function<std::optional<PairingError>()> verdict;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"a fresh request", [&] { return hostVerdict(first, requestFor(5, controllerKeys), challenge, hostView(4)); },
         true},
        {"the last epoch below 2^53",
         [&] { return hostVerdict(first, requestFor(limit - 1, controllerKeys), challenge, hostView(4)); }, true},
        {"epoch equal to the current one",
         [&] { return hostVerdict(first, requestFor(4, controllerKeys), challenge, hostView(4)); }, false},
        {"epoch below the current one",
         [&] { return hostVerdict(first, requestFor(3, controllerKeys), challenge, hostView(4)); }, false},
        {"epoch 2^53", [&] { return hostVerdict(first, requestFor(limit, controllerKeys), challenge, hostView(4)); },
         false},
        {"a proof replayed on a second connection",
         [&] { return hostVerdict(second, requestFor(5, controllerKeys), challenge, hostView(4)); }, false},
        {"another challenge",
         [&] { return hostVerdict(first, requestFor(5, controllerKeys), attachment::makeChallenge(), hostView(4)); },
         false},
        {"another session",
         [&] {
             // The field is changed after sealing, so the request names one session while its
             // proof was made for another.
             auto request = requestFor(5, controllerKeys);
             request.sessionID = UUID::random();
             return hostVerdict(first, request, challenge, hostView(4));
         },
         false},
        {"an epoch other than the sealed one",
         [&] {
             auto request = requestFor(5, controllerKeys);
             // Epoch 6 is above the current 4 and would pass as fresh. The refusal must therefore
             // come from comparing it with the 5 sealed in the proof.
             request.epoch = 6;
             return hostVerdict(first, request, challenge, hostView(4));
         },
         false},
        {"a proof sealed with the host's own key",
         [&] { return hostVerdict(first, requestFor(5, hostKeys), challenge, hostView(4)); }, false},
        {"a TLS peer that is not the paired peer",
         [&] {
             auto view = hostView(4);
             // The request and the connection stay as in the accepted case; what changes is the
             // key the host expects. A valid proof is not enough when the TLS peer is someone
             // else.
             view.peerKey = freshIdentity().publicKey();
             return hostVerdict(first, requestFor(5, controllerKeys), challenge, view);
         },
         false},
        {"an answer packet as proof",
         [&] {
             auto request = requestFor(5, controllerKeys);
             // Key, session, epoch and challenge are the right ones, and the packet type is what
             // differs. This keeps the two kinds of packet from standing in for each other.
             request.proof = controllerKeys.seal(attachment::answerType,
                                                 attachment::proofPayload(*first.controller, sessionID, 5, challenge));
             return hostVerdict(first, request, challenge, hostView(4));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each refusal gives the same error, so the caller learns nothing about which check
        // failed.
        EXPECT_EQ(c.verdict(), c.accepted ? std::nullopt : std::optional(PairingError::invalidProof));
    }
}

TEST_F(TCPCarrierLoopback, TheControllerAcceptsOnlyTheHostsAnswerToItsOwnProof) {
    auto connections = connect();
    Bytes challenge = attachment::makeChallenge();
    auto request = attachment::makeRequest(*connections.controller, controllerKeys, sessionID, 1, challenge);
    // The host's current epoch is 0 here, so the request's epoch 1 is fresh and the host returns a
    // genuine answer for the checks below.
    Bytes answer = attachment::answerRequest(*connections.host, request, challenge, hostView(0));
    auto verdict = [&](ByteView packet, std::uint64_t epoch) {
        return failureCaseOf<PairingError>([&] {
            attachment::checkAnswer(*connections.controller, packet, controllerKeys, sessionID, epoch, challenge);
        });
    };
    EXPECT_EQ(verdict(answer, 1), std::nullopt);
    // The same answer, checked against an epoch it was not made for: an answer from one attempt
    // cannot complete another.
    EXPECT_EQ(verdict(answer, 2), PairingError::invalidProof);
    // The controller's own proof sent back to it must not pass for the host's answer.
    EXPECT_EQ(verdict(request.proof, 1), PairingError::invalidProof);
    Bytes payload = attachment::proofPayload(*connections.host, sessionID, 1, challenge);
    // This packet comes from the host's key over the host's payload but carries the type of a
    // proof, so the type alone decides.
    EXPECT_EQ(verdict(hostKeys.seal(attachment::proofType, payload), 1), PairingError::invalidProof);
    // One byte short of 32 and one byte over. The error comes from makeRequest itself, before a
    // proof exists that could be sent.
    for (std::size_t length : {std::size_t{31}, std::size_t{33}}) {
        EXPECT_EQ(failureCaseOf<PairingError>([&] {
                      attachment::makeRequest(*connections.controller, controllerKeys, sessionID, 1, Bytes(length, 1));
                  }),
                  PairingError::invalidProof);
    }
}

TEST_F(TCPCarrierLoopback, AnExchangeWithAStaleEpochEndsAtTheHostAndClosesTheConnection) {
    auto connections = connect();
    // The host already stands at epoch 1 and the controller offers 1, which is not above it.
    auto host = runtime::spawn(loop.executor(), attachAsHost(connections.host, hostView(1)));
    auto controller =
        runtime::spawn(loop.executor(), attachAsController(connections.controller, controllerKeys, sessionID, 1));
    EXPECT_EQ(failureCaseOf<PairingError>([&] { loop.wait(host); }), PairingError::invalidProof);
    // The host sent nothing more: the controller's read ends with the connection.
    EXPECT_NE(failureOf(loop, controller), nullptr);
    EXPECT_EQ(connections.host->phase(), PeerTLSConnection::Phase::closed);
}

/// Frames a peer writes that end the receiving carrier.
struct BadFrame {
    const char* label;
    std::function<Bytes(const TraversalAuthentication& sender)> bytes;
};

// Writes the length as four bytes, highest first: 65537 is 0x00010001 and becomes 00 01 00 01. No
// body follows, so the carrier must refuse on the length alone and not wait for the announced
// bytes.
Bytes lengthOnly(std::uint32_t length) {
    return {std::uint8_t(length >> 24), std::uint8_t(length >> 16), std::uint8_t(length >> 8), std::uint8_t(length)};
}

TEST_F(TCPCarrierLoopback, ABadFrameEndsOnlyThatCarrierWithInvalidProof) {
    // The cases move inward: a length out of range, a body that does not open, then packets sealed
    // with the host's real keys whose type or payload is wrong. Probes and answers carry 12 bytes,
    // which the 11 and 13 byte payloads miss by one on either side.
    const std::vector<BadFrame> frames = {
        {"length 21", [](const auto&) { return lengthOnly(21); }},
        {"length 65537", [](const auto&) { return lengthOnly(65537); }},
        {"a packet that does not open", [](const auto&) { return TraversalCarrierFrame::framed(Bytes(40, 0x56)); }},
        {"an unknown packet type",
         [](const auto& sender) { return TraversalCarrierFrame::framed(sender.seal(7, Bytes(12, 0))); }},
        {"an 11-byte probe",
         [](const auto& sender) { return TraversalCarrierFrame::framed(sender.seal(13, Bytes(11, 0))); }},
        {"a 13-byte answer",
         [](const auto& sender) { return TraversalCarrierFrame::framed(sender.seal(14, Bytes(13, 0))); }},
        {"a segment the byte stream refuses",
         [](const auto& sender) { return TraversalCarrierFrame::framed(sender.seal(5, Bytes(3, 0))); }},
    };
    for (const auto& frame : frames) {
        SCOPED_TRACE(frame.label);
        auto connections = connect();
        auto controller = startCarrier(connections.controller, controllerKeys);
        // No carrier runs at the host end. The test writes to the raw stream itself, which lets it
        // send frames a real carrier would not produce.
        auto rawHost = connections.host->gatewayStream();
        loop.run([&]() { return rawHost.sendChunk(frame.bytes(hostKeys), GatewayWritePermit::unrestricted()); });
        EXPECT_EQ(failureCaseOf<PairingError>([&] { loop.wait(controller.run); }), PairingError::invalidProof);
        EXPECT_EQ(connections.controller->phase(), PeerTLSConnection::Phase::closed);
        // The stream and the other carriers go on; only the session may end them.
        EXPECT_NO_THROW(loop.run([&] { return controller.stream->write(Bytes{1}); }));
        // The listener holds two connections from one host at most.
        connections.host->close();
    }
}

TEST_F(TCPCarrierLoopback, AProbeIsAnsweredAtOnceWithTheSameToken) {
    auto connections = connect();
    auto controller = startCarrier(connections.controller, controllerKeys);
    auto rawHost = connections.host->gatewayStream();
    Bytes token = makeTransactionID();
    loop.run([&]() {
        return rawHost.sendChunk(
            TraversalCarrierFrame::framed(hostKeys.seal(TraversalCarrierInbound::probeType, token)),
            GatewayWritePermit::unrestricted());
    });
    // The controller's own probe may come first.
    auto answer = loop.run([&]() -> asio::awaitable<TraversalPacket> {
        // A chunk may end inside a packet or hold several, so the splitter lives outside the loop
        // and keeps an unfinished packet for the next chunk.
        TraversalFrameSplitter frames = TraversalCarrierFrame::splitter();
        std::optional<TraversalPacket> answered;
        while (!answered) {
            auto reading = rawHost.receiveChunk(GatewayByteStream::maximumChunkLength);
            std::optional<Bytes> chunk = co_await std::move(reading);
            // No chunk means the stream ended. Throwing makes the test fail at once, where another
            // read could not bring an answer.
            if (!chunk) throw std::runtime_error("the controller's carrier ended");
            frames.append(*chunk, [&](ByteView packet) {
                auto opened = hostKeys.open(packet, 65536);
                if (!opened) throw std::runtime_error("a packet that does not open");
                // Probes are passed over and the first packet of another type is kept, even if
                // more follow in the same chunk. Its type is left unchecked here and compared
                // after the loop.
                if (!answered && opened->type != TraversalCarrierInbound::probeType) answered = std::move(*opened);
            });
        }
        co_return std::move(*answered);
    });
    EXPECT_EQ(answer.type, TraversalCarrierInbound::answerType);
    EXPECT_EQ(answer.payload, token);
    EXPECT_FALSE(controller.run.isFinished());
}

/// Whether something listens on 127.0.0.1 at `port`, from the kernel's table.
bool listeningOnLoopback(std::uint16_t port) {
    std::ifstream table("/proc/net/tcp");
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        // State 0A is LISTEN. Sockets that merely use the port, such as an accepted connection,
        // have another state and do not count. The table's heading line matches neither field.
        if (local == wanted && state == "0A") return true;
    }
    return false;
}

TEST_F(TCPCarrierLoopback, ACarrierWhosePeerStopsAnsweringEndsTimedOut) {
    std::uint16_t port = testing::unusedLoopbackPort();
    // Between the peers stands a separate process that can be stopped without closing its sockets.
    // Started without the fork option, socat serves a single connection, which is why readiness is
    // read from the kernel's table: a trial connection would use it up.
    BackgroundProcess forwarder({"socat", "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                 "TCP:127.0.0.1:" + std::to_string(listenerPort())});
    waitUntil([&] { return listeningOnLoopback(port); }, "the forwarder listening");
    auto connections = connect(port);
    attach(connections, 1);
    auto host = startCarrier(connections.host, hostKeys);
    auto controller = startCarrier(connections.controller, controllerKeys);
    // Both directions must have worked once, so the time-out below can be put down to the silence
    // and not to a path that was never up.
    waitUntil([&] { return *host.samples >= 1 && *controller.samples >= 1; }, "both first probes answered");

    // A suspended process keeps its sockets open, so neither end sees a close or a reset. Bytes
    // simply stop arriving, and the carriers have to notice that by time.
    forwarder.suspend();
    // Virtual time moves one probe interval per round. The next step waits until both probe loops
    // sleep again, since advancing earlier would move the clock before a loop had set its next
    // deadline. Once a carrier ends there may be fewer than two sleepers, hence the other
    // conditions.
    while (!host.run.isFinished() || !controller.run.isFinished()) {
        carrierClock.advance(TraversalTimings::carrierProbeInterval);
        waitUntil(
            [&] { return carrierClock.sleeperCount() == 2 || host.run.isFinished() || controller.run.isFinished(); },
            "the probe loops asleep again or a carrier ended");
    }
    EXPECT_EQ(failureCaseOf<PeerTLSError>([&] { loop.wait(host.run); }), PeerTLSError::timedOut);
    EXPECT_EQ(failureCaseOf<PeerTLSError>([&] { loop.wait(controller.run); }), PeerTLSError::timedOut);
    // The carriers may not give up early: by the clock's own count at least the silence limit has
    // passed.
    EXPECT_GE(carrierClock.now().time_since_epoch(), TraversalTimings::carrierSilenceLimit);
    forwarder.stop();
}

TEST_F(TCPCarrierLoopback, CancellingTheRunEndsEveryActivityAndClosesTheConnection) {
    auto connections = connect();
    attach(connections, 1);
    auto host = startCarrier(connections.host, hostKeys);
    auto controller = startCarrier(connections.controller, controllerKeys);
    // An answered probe shows that the run is fully under way, so the cancellation meets working
    // activities and not a carrier still starting.
    waitUntil([&] { return *controller.samples >= 1; }, "the controller's first probe answered");
    controller.run.cancel();
    // This also waits for the run to end, so the connection's phase is read after the carrier has
    // finished its clean-up.
    EXPECT_TRUE(runtime::testing::endsAborted(loop, controller.run));
    EXPECT_EQ(connections.controller->phase(), PeerTLSConnection::Phase::closed);
    // The host's carrier sees the stream end.
    EXPECT_NE(failureOf(loop, host.run), nullptr);
}

}  // namespace
}  // namespace vantely::testing
