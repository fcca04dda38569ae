// The relay reader: what ends the session (the peer breaking the protocol),
// what is ignored or dropped, and what only loses the relay for its epoch.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/ByteReader.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessClient/Transport/TraversalStreamSegment.hpp"
#include "VantelyAccessClient/Records/RelaySessionEnded.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdate.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayMessage.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionRelayTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely {
namespace {

using runtime::testing::waitUntil;
using testing::MemoryRelayPair;
using testing::RelaySessionUnderTest;
using testing::stateOf;
using PacketType = TraversalSession::PacketType;

// Checks nothing itself, so tests can also build updates that the reader must refuse, such as 17
// candidates or a port of 0. Without a profile, the update tells the receiver nothing about the
// NAT.
Bytes relayCandidateUpdatePayload(std::uint64_t sequence, std::vector<TraversalEndpoint> candidates,
                             std::optional<TraversalNATProfile> nat = std::nullopt) {
    return bytesOf(coding::canonicalJSON(TraversalCandidateUpdate{sequence, std::move(candidates), std::move(nat)}));
}

// Numbers the last part of the address from 1 and keeps the port at 40000, so the endpoints are
// distinct and differ in their address alone.
std::vector<TraversalEndpoint> relayTestEndpoints(int count) {
    std::vector<TraversalEndpoint> endpoints;
    for (int i = 1; i <= count; ++i) endpoints.push_back({"198.51.100." + std::to_string(i), 40000});
    return endpoints;
}

// The same address seen with two ports, 40000 and then 40002, as from a NAT that hands out ports
// in steps of two.
const TraversalNATProfile relayTestStrideProfile{{{"198.51.100.7", 40000}, {"198.51.100.7", 40002}}};

/// Signals the relay reader, as a new relay would.
void wakeRelayReader(RelaySessionUnderTest& under) {
    // The reader waits for this signal before it reads a relay, so tests that run its loop must
    // send it once at the start and again after putting in another relay.
    under.onStrand([](TraversalSession& s) { stateOf(s).relayReadSignals.signal(); });
}

// Eight bytes, most significant first: 10001 is 0x2711, so the payload is six zero bytes followed
// by 0x27 and 0x11.
Bytes relayEpochPayload(std::uint64_t epoch) {
    Bytes payload;
    appendBigEndian(payload, epoch);
    return payload;
}

// Changes one bit at the very end, in the tag, and leaves type and length as they were, so a
// refusal can only come from the authentication check.
Bytes relayPacketWithFlippedTagBit(Bytes packet) {
    packet.back() ^= 0x01;
    return packet;
}

// The fifth byte decides first: 0x81 after the prefix means a bundle, even with no items.
// Otherwise the sixth byte is the packet type, and 5 and 6 belong to the byte stream. Messages too
// short to have a sixth byte count as control. The prefix is not needed for type 5, as the row of
// x bytes shows; this sorts messages and does not authenticate them.
TEST(TraversalRelayMessage, TellsTheKindsApartByTheirFirstBytes) {
    struct Case {
        const char* label;
        Bytes message;
        TraversalRelayMessageKind kind;
    };
    const Case cases[] = {
        {"a bundle", {'V', 'L', 'T', 0x04, 0x81, 0x00, 0x01, 0x33}, TraversalRelayMessageKind::packetBundle},
        {"a bundle header alone", {'V', 'L', 'T', 0x04, 0x81}, TraversalRelayMessageKind::packetBundle},
        {"a data segment", {'V', 'L', 'T', 0x04, 0x01, 0x05}, TraversalRelayMessageKind::streamPacket},
        {"an acknowledgement", {'V', 'L', 'T', 0x04, 0x00, 0x06, 0x00}, TraversalRelayMessageKind::streamPacket},
        {"type 5 without the prefix", {'x', 'x', 'x', 'x', 'x', 0x05}, TraversalRelayMessageKind::streamPacket},
        {"a candidate update", {'V', 'L', 'T', 0x04, 0x00, 0x04, 0x00}, TraversalRelayMessageKind::control},
        {"five bytes", {'V', 'L', 'T', 0x04, 0x00}, TraversalRelayMessageKind::control},
        {"nothing", {}, TraversalRelayMessageKind::control},
    };
    for (const auto& c : cases) EXPECT_EQ(classifyRelayMessage(c.message), c.kind) << c.label;
}

// Covers the edges: no bytes give 0, two bytes give 0x0102 = 258 with the first as the high one,
// and eight 0xff bytes fill the 64 bits exactly.
TEST(TraversalRelayMessage, ReadsBigEndianIntegers) {
    EXPECT_EQ(bigEndianInteger({}), 0u);
    EXPECT_EQ(bigEndianInteger(Bytes{0x01, 0x02}), 0x0102u);
    EXPECT_EQ(bigEndianInteger(relayEpochPayload(10001)), 10001u);
    EXPECT_EQ(bigEndianInteger(Bytes(8, 0xff)), UINT64_MAX);
}

TEST(TraversalSessionRelayReader, EndsTheSessionOnlyForWhatBreaksTheProtocol) {
    using Session = RelaySessionUnderTest;
    // One message per case. `prepare` runs on the strand before the reader starts, and `message`
    // is a function because the packet has to be sealed with the keys of the session built for
    // that case.
    struct Case {
        const char* label;
        RelayRole role;
        bool recoverable;
        std::function<void(TraversalSession&)> prepare;
        std::function<Bytes(const Session&)> message;
        bool endsSession;
    };
    auto noPreparation = [](TraversalSession&) {};
    // Writes the five header bytes and then, for each item, a two-byte length and that many filler
    // bytes. A bundle of one 10-byte item is therefore 5 + 2 + 10 = 17 bytes long.
    auto bundleOf = [](std::vector<std::size_t> lengths) {
        Bytes bundle{'V', 'L', 'T', 0x04, 0x81};
        for (std::size_t length : lengths) {
            appendBigEndian(bundle, static_cast<std::uint16_t>(length));
            append(bundle, Bytes(length, 0x33));
        }
        return bundle;
    };
    // Many rows come close to a legal message and differ in one point. A notice whose form is
    // wrong for the role or the mode ends the session, while one that is well formed but out of
    // date or out of range, such as epoch 3 when the session is at 4 or an epoch of 10001, is
    // ignored.
    const Case cases[] = {
        {"an update whose NAT profile is not valid", RelayRole::host, false, noPreparation,
         [](const Session& s) {
             // Port 0 is no usable endpoint. The update is properly sealed and well-formed JSON,
             // so the profile's own check is what refuses it.
             return s.peerPacket(PacketType::candidateUpdate,
                                 relayCandidateUpdatePayload(1, relayTestEndpoints(1),
                                                        TraversalNATProfile{{{"198.51.100.7", 0}}}));
         },
         true},
        {"an update with 17 candidates", RelayRole::host, false, noPreparation,
         [](const Session& s) {
             // One more than the sixteen that another test below has accepted.
             return s.peerPacket(PacketType::candidateUpdate, relayCandidateUpdatePayload(1, relayTestEndpoints(17)));
         },
         true},
        {"an update that is not JSON", RelayRole::host, false, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::candidateUpdate, bytesOf("{\"sequence\":")); }, true},
        {"an update no newer than the last one", RelayRole::host, false,
         [](TraversalSession& session) { stateOf(session).remoteUpdates = TraversalCandidateUpdateAcceptance(5); },
         [](const Session& s) {
             // Equal to the last sequence, 5, so not newer. Repeats are dropped without a penalty,
             // as an update may be sent more than once.
             return s.peerPacket(PacketType::candidateUpdate, relayCandidateUpdatePayload(5, relayTestEndpoints(2)));
         },
         false},
        {"a prediction message of the wrong shape", RelayRole::controller, false, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::predictionMessage, bytesOf("[]")); }, true},
        {"a direct failure notice of 7 bytes when recoverable", RelayRole::host, true, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::directFailureNotice, Bytes(7, 0)); }, true},
        {"a direct failure notice with an epoch when not recoverable", RelayRole::host, false, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::directFailureNotice, relayEpochPayload(0)); }, true},
        {"a direct failure notice of an older epoch", RelayRole::controller, true,
         [](TraversalSession& session) { stateOf(session).quicEpoch = 4; },
         [](const Session& s) { return s.peerPacket(PacketType::directFailureNotice, relayEpochPayload(3)); }, false},
        {"a QUIC epoch notice to a host", RelayRole::host, true, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(1)); }, true},
        {"a QUIC epoch notice when not recoverable", RelayRole::controller, false, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(1)); }, true},
        {"a QUIC epoch notice of 9 bytes", RelayRole::controller, true, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::quicEpochNotice, Bytes(9, 0)); }, true},
        {"a QUIC epoch notice beyond the last epoch", RelayRole::controller, true, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(10001)); }, false},
        {"a QUIC datagram packet", RelayRole::host, false, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::quicDatagram, Bytes(40, 1)); }, true},
        {"a relay replacement hello", RelayRole::host, true, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::relayReplaceHello, Bytes(40, 1)); }, true},
        {"a type nobody sends", RelayRole::host, false, noPreparation,
         [](const Session& s) { return s.peerPacket(0x42, {}); }, true},
        {"one flipped tag bit", RelayRole::controller, true, noPreparation,
         [](const Session& s) {
             // The same notice, unaltered, would be accepted in this role and mode, so the changed
             // bit is the sole reason for the refusal.
             return relayPacketWithFlippedTagBit(s.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(1)));
         },
         true},
        {"a packet sealed with this side's own keys", RelayRole::host, false, noPreparation,
         [](const Session& s) {
             // Each direction has its own key, so a packet that this side could have sent itself
             // does not open as one from the peer.
             return s.ownKeys.seal(PacketType::candidateUpdate, relayCandidateUpdatePayload(1, relayTestEndpoints(1)));
         },
         true},
        {"a control packet above 8192 bytes", RelayRole::host, false, noPreparation,
         [](const Session& s) { return s.peerPacket(PacketType::candidateUpdate, Bytes(8200, ' ')); }, true},
        {"a message above 65536 bytes", RelayRole::host, false, noPreparation,
         [](const Session&) { return Bytes(65537, 0x33); }, true},
        {"a bundle whose item runs past its end", RelayRole::host, false, noPreparation,
         [&](const Session&) {
             // Dropping the last byte leaves 9 bytes where the item's length says 10.
             Bytes bundle = bundleOf({10});
             bundle.pop_back();
             return bundle;
         },
         true},
        // The bundle's own rule already refuses an item that the QUIC engine would not take.
        {"a bundle with an item of 1201 bytes", RelayRole::host, false, noPreparation,
         [&](const Session&) {
             // The valid items on either side do not help: one bad item makes the whole bundle a
             // breach.
             return bundleOf({20, 1201, 20});
         },
         true},
        {"a bundle of QUIC datagrams", RelayRole::host, false, noPreparation,
         [&](const Session&) {
             // 1200 bytes is the largest item allowed. No QUIC generation exists here to take the
             // datagrams, and that is no breach either.
             return bundleOf({20, 1200, 20});
         },
         false},
        {"a byte-stream packet before the byte stream exists", RelayRole::host, false, noPreparation,
         [](const Session& s) { return s.peerPacket(5, Bytes(16, 0)); }, false},
    };
    for (const auto& c : cases) {
        // A fresh session for each case, since many of them end it.
        Session under(c.role);
        under.onStrand([&c](TraversalSession& session) {
            stateOf(session).recoverable = c.recoverable;
            // Runs after `recoverable` is set, so a case can build on it or change it.
            c.prepare(session);
        });
        under.runLoop(&TraversalSession::runRelayReader);
        wakeRelayReader(under);
        under.injectFromPeer(c.message(under));
        // The peer finishes: a reader still reading loses the relay at that end.
        under.relay.close(MemoryRelayPair::second);
        // Reached both ways, since the session closes its end of the relay after a breach as well
        // as when the relay is lost; the checks below tell the two apart.
        waitUntil([&] { return under.relay.isClosed(MemoryRelayPair::first); }, c.label);
        // A breach ends the session where it stands, the relay still counted
        // as working; what is ignored leaves the reader reading until the
        // relay's end loses it.
        EXPECT_EQ(under.onStrand([](TraversalSession& session) { return session.snapshot().relayAvailable; }),
                  c.endsSession)
            << c.label;
        // The opposite is not checked: a session that cannot recover also closes when it loses the
        // relay, its last carrier, so a closed lifetime would not prove a breach.
        if (c.endsSession) {
            EXPECT_TRUE(under.session->lifetime->isClosed()) << c.label;
        }
    }
}

// Runs the real reader loop, to show that a type 5 packet outside a bundle reaches the byte
// stream, and that the stream's refusal has the same effect as any other breach.
TEST(TraversalSessionRelayReader, HandsBareByteStreamPacketsToTheByteStreamAndEndsTheSessionForOneItRefuses) {
    RelaySessionUnderTest under(RelayRole::host);
    // Built from the session's own keys, so that it opens what the peer seals.
    auto byteStream = TraversalByteStream::create(under.ownKeys, TraversalByteStream::Session{});
    under.onStrand([byteStream](TraversalSession& session) { stateOf(session).byteStream = byteStream; });
    under.runLoop(&TraversalSession::runRelayReader);
    wakeRelayReader(under);

    // The first segment starts at offset 0; its text is 14 bytes long, so the next one has to
    // start at 14.
    under.injectFromPeer(under.peerPacket(5, encodeStreamSegment(0, 0, bytesOf("over the relay"))));
    Bytes received = testing::awaitOn(traversalExecutor(), byteStream->read());
    EXPECT_EQ(textOf(received), "over the relay");
    EXPECT_FALSE(under.session->lifetime->isClosed());

    // The offset is the right one, 14, so it is the empty content that the byte stream refuses.
    under.injectFromPeer(under.peerPacket(5, encodeStreamSegment(14, 0, {})));
    waitUntil([&] { return under.session->lifetime->isClosed(); }, "the session closed");
}

// Feeds three updates in turn to one session; each step builds on the state the one before it
// left.
TEST(TraversalSessionRelayReader, TakesNewerCandidateUpdatesSortedAndKeepsTheNATProfileAnUpdateLeavesOut) {
    RelaySessionUnderTest under(RelayRole::controller);
    // Sixteen is the most an update may carry, and the reversed order makes the sorting visible.
    std::vector<TraversalEndpoint> reversed = relayTestEndpoints(16);
    std::reverse(reversed.begin(), reversed.end());
    // Calls the dispatcher directly on the strand, without the reader loop, so the update has
    // taken effect, or been ignored, by the time this returns.
    auto dispatch = [&](const Bytes& payload) {
        Bytes packet = under.peerPacket(PacketType::candidateUpdate, payload);
        under.onStrand([packet](TraversalSession& session) { session.dispatchRelayMessage(packet); });
    };
    struct Seen {
        std::uint64_t sequence;
        std::vector<TraversalEndpoint> candidates;
        TraversalNATProfile nat;
    };
    // Copies the three values in one strand turn, so they belong together and the checks do not
    // touch live state.
    auto seen = [&] {
        return under.onStrand([](TraversalSession& session) {
            auto& state = stateOf(session);
            return Seen{state.remoteUpdates.lastSequence(), state.paths.candidates, state.remoteNAT};
        });
    };

    dispatch(relayCandidateUpdatePayload(3, reversed, relayTestStrideProfile));
    Seen first = seen();
    EXPECT_EQ(first.sequence, 3u);
    // The expected order is by address and then by port; as the ports are all 40000 here, the
    // address decides.
    std::vector<TraversalEndpoint> sorted = reversed;
    std::sort(sorted.begin(), sorted.end(), [](const TraversalEndpoint& a, const TraversalEndpoint& b) {
        return std::tie(a.address, a.port) < std::tie(b.address, b.port);
    });
    EXPECT_EQ(first.candidates, sorted);
    EXPECT_EQ(first.nat, relayTestStrideProfile);

    // The candidates are replaced and not merged, sixteen giving way to two, while the NAT
    // profile, left out here, stays.
    dispatch(relayCandidateUpdatePayload(4, relayTestEndpoints(2)));
    Seen second = seen();
    EXPECT_EQ(second.sequence, 4u);
    EXPECT_EQ(second.candidates, relayTestEndpoints(2));
    EXPECT_EQ(second.nat, relayTestStrideProfile) << "an update without a profile keeps the last one";

    // Offers five candidates and an empty profile under sequence 4 again. Had any part of it been
    // taken, one of the two checks below would fail.
    dispatch(relayCandidateUpdatePayload(4, relayTestEndpoints(5), TraversalNATProfile{}));
    Seen repeated = seen();
    EXPECT_EQ(repeated.candidates, relayTestEndpoints(2)) << "an equal sequence is ignored";
    EXPECT_EQ(repeated.nat, relayTestStrideProfile);
    EXPECT_FALSE(under.session->lifetime->isClosed());
}

// All notices go to one session, so what each leads to depends on those before it.
TEST(TraversalSessionRelayReader, AControllerFollowsOnlyNewerQUICEpochsUpToTheLast) {
    TraversalConfiguration configuration = testing::loopbackTraversalConfiguration(true);
    RelaySessionUnderTest under(RelayRole::controller, configuration);
    under.onStrand([](TraversalSession& session) {
        // Set by hand, as no hello has agreed on it; in a session that is not recoverable, any
        // such notice would be a breach.
        stateOf(session).recoverable = true;
        stateOf(session).quicEpoch = 2;
    });
    struct Case {
        std::uint64_t notice;
        std::uint64_t requested;
    };
    // With the session at epoch 2, notices of 1 and 2 are not newer and leave the request at 0. 5
    // is taken; 4 is newer than 2 but not than the 5 already asked for; a second 5 changes
    // nothing. 10001 lies beyond the last epoch and is ignored, while 10000, the last one, is
    // still accepted.
    const Case cases[] = {{1, 0}, {2, 0}, {5, 5}, {4, 5}, {5, 5}, {10001, 5}, {10000, 10000}};
    for (const auto& c : cases) {
        Bytes packet = under.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(c.notice));
        std::uint64_t requested = under.onStrand([packet](TraversalSession& session) {
            session.dispatchRelayMessage(packet);
            return stateOf(session).requestedQUICEpoch;
        });
        EXPECT_EQ(requested, c.requested) << "notice of epoch " << c.notice;
    }
    // The recovery loop does not run in this test, so the wake-up left by the accepted notices is
    // still there to be taken.
    auto recovery = testing::handleOf(under, &TraversalSession::State::quicRecoverySignals);
    bool signalled = testing::awaitOn(traversalExecutor(), recovery.next());
    EXPECT_TRUE(signalled) << "the QUIC recovery is woken";
}

// A late report about a relay that has since been replaced must not take down its successor, so a
// loss names the epoch it is about.
TEST(TraversalSessionRelayReader, LosingTheRelayOfAnOlderEpochChangesNothing) {
    RelaySessionUnderTest under(RelayRole::host);
    under.onStrand([](TraversalSession& session) {
        stateOf(session).relayEpoch = 2;
        // Epoch 1 is behind the current 2, so the report is stale.
        session.relayLost(1);
    });
    EXPECT_TRUE(under.onStrand([](TraversalSession& session) { return session.snapshot().relayAvailable; }));
    EXPECT_FALSE(under.relay.isClosed(MemoryRelayPair::first));
}

// The same loss in two sessions that differ in whether they can recover. Datagrams and the
// candidate update are dropped in both; the reliable packet is kept for a next relay only where
// there can be one.
TEST(TraversalSessionRelayReader, ALostRelayDropsWhatWaitedForItAndKeepsTheByteStreamPacketOnlyWhenRecoverable) {
    struct Case {
        const char* label;
        bool recoverable;
        bool queueStaysOpen;
    };
    const Case cases[] = {
        {"not recoverable", false, false},
        {"recoverable, with a relay to reconnect", true, true},
    };
    for (const auto& c : cases) {
        TraversalConfiguration configuration = testing::loopbackTraversalConfiguration(c.recoverable);
        // Having this function is what makes the relay replaceable. It throws, so no new relay can
        // turn up and blur the result.
        configuration.reconnectRelay = []() -> runtime::asio::awaitable<TraversalRelayReplacement> {
            throw PeerTLSFailure(PeerTLSError::closed);
        };
        RelaySessionUnderTest under(RelayRole::controller, configuration);
        runtime::Completion<> written;
        auto mailbox = testing::handleOf(under, &TraversalSession::State::reliableRelay);
        mailbox->enqueue(Bytes(30, 7), written);
        // Takes the packet as the relay writer would, so the loss catches it half sent.
        ASSERT_TRUE(mailbox->beginSending()) << c.label;
        under.onStrand([&c](TraversalSession& session) {
            auto& state = stateOf(session);
            state.recoverable = c.recoverable;
            // Filled in the same strand turn as the loss, so nothing can send these first. The
            // loss names epoch 0, the current one.
            state.relayPackets.push_back(Bytes(20, 1));
            state.candidateUpdate = Bytes(30, 2);
            session.relayLost(0);
        });
        auto [available, packets, update] = under.onStrand([](TraversalSession& session) {
            return std::tuple{session.snapshot().relayAvailable, stateOf(session).relayPackets.size(),
                              stateOf(session).candidateUpdate};
        });
        EXPECT_FALSE(available) << c.label;
        EXPECT_EQ(packets, 0u) << c.label;
        EXPECT_EQ(update, std::nullopt) << c.label;
        EXPECT_TRUE(under.relay.isClosed(MemoryRelayPair::first)) << c.label;
        // While the queue stays open, the interrupted packet is offered again, as it is unknown
        // whether the peer got it; a closed queue offers nothing.
        EXPECT_EQ(mailbox->beginSending().has_value(), c.queueStaysOpen)
            << c.label << ": the packet cut short is sent again only on a next relay";
        // When the queue closes, the waiting writer has to be released, or it would wait forever;
        // when it stays open, the write is still to be done.
        EXPECT_EQ(written.isCompleted(), !c.queueStaysOpen) << c.label;
        // Without the relay a session that cannot recover has no carrier left.
        EXPECT_EQ(under.session->lifetime->isClosed(), !c.recoverable) << c.label;
    }
}

// Replaces the relay while the reader is in the middle of reading it, then breaks the old one and
// later the new one, with opposite results.
TEST(TraversalSessionRelayReader, AFailingRelayIsLostWhileARelayAlreadyReplacedIsLeftAlone) {
    RelaySessionUnderTest under(RelayRole::controller, testing::loopbackTraversalConfiguration(true));
    under.onStrand([](TraversalSession& session) { stateOf(session).recoverable = true; });
    under.runLoop(&TraversalSession::runRelayReader);
    wakeRelayReader(under);
    // Once this notice is read, the reader is known to be reading the first relay.
    under.injectFromPeer(under.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(1)));
    waitUntil([&] { return under.onStrand([](TraversalSession& s) { return stateOf(s).requestedQUICEpoch == 1; }); },
              "the first relay read");

    // A second relay of its own; each notice carries a different epoch, 1 on the first relay and 2
    // on this one, which shows where the reader got it.
    MemoryRelayPair successor;
    // Epoch and wire change in the same strand turn, so the reader cannot pair the new epoch with
    // the old wire.
    under.onStrand([wire = successor.end(MemoryRelayPair::first)](TraversalSession& session) {
        stateOf(session).relayEpoch = 1;
        stateOf(session).wire = wire;
    });
    // The first relay breaks under the reader after it was replaced: the
    // reader leaves it and reads the successor, still available.
    under.relay.close(MemoryRelayPair::first);
    // After leaving the old relay, the reader waits for a signal before it turns to the next one.
    wakeRelayReader(under);
    successor.inject(MemoryRelayPair::first, under.peerPacket(PacketType::quicEpochNotice, relayEpochPayload(2)));
    waitUntil([&] { return under.onStrand([](TraversalSession& s) { return stateOf(s).requestedQUICEpoch == 2; }); },
              "the successor read");
    // The break was that of epoch 0 while the session was already at 1, so the relay still counts
    // as available.
    EXPECT_TRUE(under.onStrand([](TraversalSession& session) { return session.snapshot().relayAvailable; }));

    // The successor breaks too: that relay, the current one, is lost.
    successor.close(MemoryRelayPair::first);
    waitUntil([&] { return !under.onStrand([](TraversalSession& s) { return s.snapshot().relayAvailable; }); },
              "the current relay lost");
    // A recoverable session outlives the loss of its current relay.
    EXPECT_FALSE(under.session->lifetime->isClosed());
}

// Unlike a relay that merely breaks, one that says its session is over leaves nothing to reconnect
// to.
TEST(TraversalSessionRelayReader, TheRelayEndingTheRelaySessionEndsTheSessionEvenWhenItCouldRecover) {
    testing::TraversalSessionEnds ends;
    TraversalConfiguration configuration = testing::loopbackTraversalConfiguration(true);
    // Given so that the end below cannot be put down to a session with no way to reconnect.
    configuration.reconnectRelay = []() -> runtime::asio::awaitable<TraversalRelayReplacement> {
        throw PeerTLSFailure(PeerTLSError::closed);
    };
    // A relay whose first receive throws the failure for an ended relay session; sends are
    // accepted and discarded.
    OpaqueRelayStream ended{
        .receive = []() -> runtime::asio::awaitable<std::optional<Bytes>> {
            throw RelaySessionEndedFailure(RelaySessionEnded::closed);
        },
        .send = [](Bytes) -> runtime::asio::awaitable<void> { co_return; },
        .close = [] {},
        .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
    };
    auto session = ends.session(RelayRole::host, ended, configuration);
    // Recoverability and the signal are set before the reader starts, so it begins to read at once
    // and meets the failure.
    testing::awaitOn(traversalExecutor(), session->isolated([](TraversalSession& s) {
        stateOf(s).recoverable = true;
        stateOf(s).relayReadSignals.signal();
    }));
    // The closure holds the session by shared pointer, which keeps it alive for as long as the
    // reader runs.
    auto reader = runtime::spawn(session->executor(), [session] { return session->runRelayReader(); });
    waitUntil([&] { return session->lifetime->isClosed(); }, "the session ended");
    session->lifetime->close();
}

}  // namespace
}  // namespace vantely
