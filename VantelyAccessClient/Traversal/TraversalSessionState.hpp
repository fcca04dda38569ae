#pragma once

#include <cassert>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Crypto/X25519.hpp"
#include "Platform/Net/NetworkPath.hpp"
#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Runtime/SignalStream.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalAuxiliarySockets.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamRelaySend.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramStatistics.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessClient/Records/TraversalMetrics.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"
#include "VantelyAccessClient/Transport/TraversalResourceSlot.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdateAcceptance.hpp"
#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"
#include "VantelyAccessClient/Traversal/TraversalMappingLease.hpp"
#include "VantelyAccessClient/Traversal/TraversalPaths.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPCarrier.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

// The traversal session's working state. Only the session's own files (its
// TraversalSession*.cpp files) and the tests of its steps include this
// header; everyone else goes through TraversalSession's operations and its
// snapshot.
//
// Every field is read and written only on the session's strand: State::of
// asserts that (in builds with assertions), and the session's own operations
// reach their state through it. The objects it shares with other threads
// (the slots, the relay send queue, the auxiliary pool, the sockets, the
// signal streams) carry their own locks. Producers store what they want done
// in a field and signal one of the five signal streams, each of which keeps
// only the newest undelivered signal.

namespace vantely {

struct TraversalSession::State {
    /// The state of `session`; the caller must run on the session's strand.
    static State& of(TraversalSession& session) {
        assert(session.actor_.isIsolated() && "a traversal session's state touched off its strand");
        return *session.state_;
    }
    static const State& of(const TraversalSession& session) {
        assert(session.actor_.isIsolated() && "a traversal session's state touched off its strand");
        return *session.state_;
    }

    /// Opens the primary socket and makes the keys and the QUIC identity:
    /// throws what they throw. Owns nothing of `wire` yet.
    State(OpaqueRelayStream wire, TraversalConfiguration configuration, PathObserver onPath,
          const Environment& environment);
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    // Fields, in the order of the data model.

    /// The current relay stream.
    OpaqueRelayStream wire;
    /// Owns `wire`: disposing of a stream closes it.
    std::shared_ptr<TraversalResourceSlot<OpaqueRelayStream>> relayOwner;
    std::uint64_t relayEpoch = 0;
    /// Both hellos announced carrier version 1.
    bool recoverable = false;
    std::optional<Instant> noCarrierSince;
    /// The peer's 65-byte QUIC key from its hello.
    Bytes peerQUICKey;
    bool quicReady = false;
    std::uint64_t quicEpoch = 0;
    std::uint64_t requestedQUICEpoch = 0;
    std::vector<Instant> quicRestarts;
    const TraversalConfiguration configuration;
    const PathObserver onPath;
    /// Socket index 0.
    TraversalDatagramIO socket;
    std::shared_ptr<TraversalAuxiliarySockets> auxiliary;
    std::map<std::int64_t, TraversalDatagramIO> auxiliaryIO;
    /// Statistics of the auxiliary sockets already retired.
    TraversalDatagramStatistics retiredDatagrams;
    std::int64_t nextSocket = 1;
    std::shared_ptr<TraversalQUICGeneration> quicCarrier;
    /// Owns the current QUIC generation: disposing of one closes its lifetime.
    std::shared_ptr<TraversalResourceSlot<std::shared_ptr<TraversalQUICGeneration>>> quicOwner;
    /// The network path monitor, once the start made it; disposing cancels it.
    std::shared_ptr<TraversalResourceSlot<std::shared_ptr<net::PathMonitor>>> monitor;
    std::optional<net::NetworkPath> networkPath;
    /// The TLS identity of this session's QUIC carriers.
    std::shared_ptr<const PeerTLSIdentity> identity;
    /// The byte stream's relay mailbox; its wake signals `signals`.
    std::shared_ptr<TraversalRelaySend> reliableRelay;
    std::shared_ptr<TraversalByteStream> byteStream;
    /// Owns the current TCP carrier: disposing of one closes it.
    std::shared_ptr<TraversalResourceSlot<std::shared_ptr<TraversalTCPCarrier>>> tcpOwner;
    std::shared_ptr<TraversalTCPCarrier> tcp;
    std::uint64_t tcpEpoch = 0;
    std::optional<Duration> tcpRTT;
    std::int64_t tcpSamples = 0;
    Carrier selectedCarrier = Carrier::relay;
    Instant carrierSelectedAt;
    std::optional<runtime::Task<void>> tcpWork;
    bool tcpDiscoveryStarted = false;
    const crypto::X25519PrivateKey agreement;
    std::optional<TraversalAuthentication> authentication;
    TraversalPaths paths;
    std::vector<TraversalEndpoint> localCandidates;
    std::unordered_map<TraversalEndpoint, Instant> reflexive;
    std::vector<TraversalEndpoint> mapped;
    std::shared_ptr<TraversalMappingLease> mappingLease;
    std::map<Bytes, Binding> bindings;
    std::deque<Bytes> relayPackets;
    std::optional<Bytes> candidateUpdate;
    bool relayAvailable = true;
    bool directAvailable = true;
    std::optional<Bytes> directFailureNotice;
    std::optional<TraversalPath> reportedPath;
    std::optional<PeerRouteKind> reportedTCPRoute;
    std::optional<PeerRouteKind> reportedRoute;
    std::optional<TraversalEndpoint> reportedNetworkEndpoint;
    std::unordered_map<TraversalPath, Instant> lastTriggered;
    std::unordered_map<TraversalPath, Instant> huntTriggered;
    std::map<Bytes, std::pair<TraversalPath, Instant>> huntPending;
    UUID bindingRound;
    std::map<std::int64_t, TraversalEndpoint> bindingSamples;
    TraversalNATProfile localNAT;
    Instant localNATObserved;
    TraversalNATProfile remoteNAT;
    std::vector<TraversalEndpoint> stunServers;
    std::optional<Prediction> prediction;
    std::optional<Bytes> predictionMessage;
    std::uint64_t predictionSequence = 0;
    std::uint64_t remotePredictionSequence = 0;
    bool started = false;
    std::uint64_t publishSequence = 0;
    /// The peer's candidate updates: the sequence of the last one taken.
    TraversalCandidateUpdateAcceptance remoteUpdates;
    TraversalMetrics metrics;
    UUID diagnosticID;
    /// Wakes the relay writer.
    runtime::SignalStream signals;
    runtime::SignalStream discoverySignals;
    runtime::SignalStream relayReadSignals;
    runtime::SignalStream relayRecoverySignals;
    runtime::SignalStream quicRecoverySignals;
};

inline TraversalSession::State& TraversalSession::state() { return State::of(*this); }
inline const TraversalSession::State& TraversalSession::state() const { return State::of(*this); }

}  // namespace vantely
