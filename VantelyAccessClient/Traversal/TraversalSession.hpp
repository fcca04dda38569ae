#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Net/NetworkPath.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/SignalStream.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/Records/PeerRouteKind.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessClient/Transport/TraversalLifetime.hpp"
#include "VantelyAccessClient/Transport/TraversalPredictionMessage.hpp"
#include "VantelyAccessClient/Records/PeerCarriagePath.hpp"
#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"
#include "VantelyAccessClient/Traversal/TraversalPaths.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "VantelyAccessClient/Traversal/TraversalRelayReplacement.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachment.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPCarrier.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// The per-peer connectivity engine behind one adaptive peer tunnel. It starts
// over a relay stream the service has joined between two devices, proves
// each end to the other with a signed hello, keys its packets from an X25519
// agreement, and keeps one reliable byte stream running over the best
// carrier it has: the relay, QUIC over a direct UDP path (its datagrams
// carried by the session itself, over that path or inside relay bundles), or
// a TCP stream carrier. With carrier version 1 on both ends it also survives
// the loss of the relay or of a QUIC generation.
//
// An actor: its state (TraversalSessionState.hpp, which only the session's
// own files and the tests of its steps include) is read and written only on
// the session's strand, through isolated() or from a loop the session runs;
// its identity below is fixed at construction and read on any thread. Every
// loop is a task of the lifetime and re-reads the state after each await.
// Everyone else changes the state through named operations and reads it
// through snapshot().
//
// A protocol violation by the peer closes the lifetime, so the whole session;
// a carrier's transport failure only marks that carrier lost, for its epoch.

namespace vantely {

class TraversalSession : public std::enable_shared_from_this<TraversalSession> {
public:
    using Instant = runtime::ContinuousInstant;
    using Duration = runtime::ContinuousClock::duration;
    using Carrier = TraversalByteStream::Carrier;
    using PathObserver = std::function<void(const PeerCarriagePath&)>;

    /// Where the session runs and which clock its deadlines and sleeps use.
    struct Environment {
        runtime::asio::any_io_executor executor;
        runtime::Clock clock = runtime::Clock::continuous();
        /// The real one: the traversal executor and the continuous clock.
        static Environment standard();
    };

    /// One outstanding STUN binding request.
    struct Binding {
        TraversalEndpoint server;
        Instant sent;
        /// The server's position in its round.
        std::int64_t order = 0;
        UUID round;
        /// The socket index it was sent from.
        std::int64_t socket = 0;
        /// The prediction attempt it serves.
        std::optional<UUID> prediction;
    };

    /// One NAT port-prediction attempt.
    struct Prediction {
        UUID round;
        /// The auxiliary socket it uses.
        std::int64_t socket = 0;
        Instant started;
        /// The 12-byte STUN transaction identifier.
        Bytes token;
        TraversalEndpoint server;
        /// The mapping learnt.
        std::optional<TraversalEndpoint> endpoint;
        /// The peer's predicted endpoint.
        std::optional<TraversalEndpoint> peer;
        Instant checked;
        std::int64_t retries = 0;
    };

    /// Authenticated packet types the relay carries besides the byte stream's.
    struct PacketType {
        static constexpr std::uint8_t connectivityCheck = 1;
        static constexpr std::uint8_t checkAnswer = 2;
        static constexpr std::uint8_t quicDatagram = 3;
        static constexpr std::uint8_t candidateUpdate = 4;
        static constexpr std::uint8_t huntProbe = 7;
        static constexpr std::uint8_t huntAnswer = 8;
        static constexpr std::uint8_t predictionMessage = 9;
        static constexpr std::uint8_t directFailureNotice = 10;
        static constexpr std::uint8_t relayReplaceHello = 17;
        static constexpr std::uint8_t relayReplaceConfirm = 18;
        static constexpr std::uint8_t quicEpochNotice = 19;
    };

    /// Relay and QUIC epochs never exceed this.
    static constexpr std::uint64_t maximumEpoch = RelayReady::maximumCarrierEpoch;
    /// The largest QUIC datagram carried, and the most that wait for the relay.
    static constexpr std::size_t largestQUICDatagram = 1200;
    static constexpr std::size_t relayPacketLimit = 256;
    /// The largest authenticated control packet read from the relay.
    static constexpr std::size_t maximumControlPacketLength = 8192;
    /// The primary socket's send and receive buffers, and each auxiliary one's.
    static constexpr int primaryBufferSize = 1048576;
    static constexpr int auxiliaryBufferSize = 65536;
    /// A connectivity check's payload (token and zeros) and the largest
    /// datagram read from a direct path: a check or a QUIC datagram, sealed.
    static constexpr std::size_t checkPayloadLength = 1200;
    static constexpr std::size_t largestDirectDatagram = checkPayloadLength + TraversalAuthentication::overhead;
    /// Hunt probes and answers carry one 12-byte token.
    static constexpr std::size_t huntTokenLength = 12;
    /// Auxiliary sockets one session keeps open at most.
    static constexpr std::size_t largestAuxiliaryCount = 128;

    /// The working state; complete only in TraversalSessionState.hpp.
    struct State;

    /// What an observer may read of the session: copies, taken on the strand.
    struct Snapshot {
        Carrier carrier = Carrier::relay;
        bool relayAvailable = true;
        bool directAvailable = true;
        bool quicReady = false;
        std::uint64_t relayEpoch = 0;
        std::uint64_t quicEpoch = 0;
        /// The newest TCP epoch taken, and the epoch of the TCP carrier that runs.
        std::uint64_t tcpEpoch = 0;
        std::optional<std::uint64_t> tcpCarrierEpoch;
        /// The TCP carrier's smoothed round trip, once measured.
        std::optional<Duration> tcpRTT;
        std::optional<TraversalPath> selectedPath;
        /// The primary socket's port.
        std::uint16_t port = 0;
        std::size_t auxiliarySockets = 0;
        std::size_t localNATSamples = 0;
        /// What the byte stream sent over each kind of carrier; nothing before the start.
        TraversalByteStream::ByteCounters bytes;
    };

    /// A TCP epoch a controller's attachment took, and the packet keys that prove it.
    struct TCPEpochClaim {
        std::uint64_t epoch = 0;
        TraversalAuthentication authentication;
    };

    /// Builds a session over `wire`, the relay stream already joined for
    /// `sessionID`; starts nothing and sends nothing. Fails only when the
    /// primary socket (PeerTLSError::unavailable, or what makeDatagram throws)
    /// or the QUIC identity cannot be made; `wire` then stays the caller's.
    /// On a closed `lifetime` it succeeds and closes `wire` and everything
    /// else at once: the session is born closed.
    static std::shared_ptr<TraversalSession> create(OpaqueRelayStream wire, UUID sessionID, RelayRole role,
                                                    PairingSigner signer, PairingDevice peer,
                                                    TraversalConfiguration configuration,
                                                    std::shared_ptr<TraversalLifetime> lifetime, PathObserver onPath,
                                                    Environment environment = Environment::standard());
    TraversalSession(const TraversalSession&) = delete;
    TraversalSession& operator=(const TraversalSession&) = delete;

    /// Runs `body(TraversalSession&)` on the session's strand and returns its
    /// result, awaiting it when it is an awaitable; the way in for callers off
    /// the strand (and for tests).
    template <class Body>
    auto isolated(Body body) {
        using Result = std::invoke_result_t<Body&, TraversalSession&>;
        if constexpr (IsAwaitable<Result>::value) {
            return actor_.run([self = shared_from_this(), body = std::move(body)]() mutable -> Result {
                if constexpr (std::is_void_v<typename IsAwaitable<Result>::Value>) {
                    co_await body(*self);
                } else {
                    co_return co_await body(*self);
                }
            });
        } else {
            return actor_.run([self = shared_from_this(), body = std::move(body)]() mutable
                              -> runtime::asio::awaitable<Result> { co_return body(*self); });
        }
    }
    runtime::asio::any_io_executor executor() const { return actor_.executor(); }
    const runtime::Clock& clock() const { return clock_; }
    Instant now() const { return clock_.now(); }

    // Operations. The asynchronous ones run on the strand (call them through
    // isolated() or from a loop of the session); the synchronous ones must
    // be called on the strand.

    /// Exchanges the signed hellos over `wire`, keys the packets, builds the
    /// byte stream, starts every loop and QUIC generation 0, and returns the
    /// byte stream as a stream record: receive reads it (its end fails with
    /// PeerTLSError::closed), send writes it, close closes the lifetime and
    /// finishWrites does nothing. Runs once: a second call, or a call on a
    /// closed session, fails with PeerTLSError::closed.
    runtime::asio::awaitable<OpaqueRelayStream> start();

    // Candidates and network changes.
    void networkPathChanged(const net::NetworkPath& path);
    void resetDiscovery();
    bool acceptsRemoteCandidates(const std::vector<TraversalEndpoint>& candidates) const;
    void refreshLocalCandidates();
    std::optional<Duration> smoothedRTT(const TraversalPath& path) const;

    // QUIC generations.
    runtime::asio::awaitable<void> startQUIC(std::uint64_t epoch);
    void deliverToEngine(ByteView datagram);
    runtime::asio::awaitable<void> enginePump(std::shared_ptr<TraversalQUICGeneration> generation);
    /// Whether the session goes on: false once it closed itself for want of
    /// any carrier (at once when not recoverable, after a grace otherwise).
    bool evaluateCarriers();

    // Direct UDP (datagram intake, checks, hunting, prediction, discovery).
    runtime::asio::awaitable<void> receiveDatagrams(TraversalDatagramIO io, std::int64_t socket);
    void sendDatagram(ByteView bytes, const TraversalEndpoint& destination, std::int64_t socket);
    /// Whether the configuration lets `bytes` go out to `destination` (the
    /// tests' gate; every datagram passes when it has none).
    bool permitsSending(ByteView bytes, const TraversalEndpoint& destination) const;
    void sendCheck(const TraversalPath& path, Instant now);
    runtime::asio::awaitable<void> runChecks();
    void sendHunt(const TraversalPath& path, Instant now);
    runtime::asio::awaitable<void> runHuntLoop();
    void startPrediction(const UUID& round, std::optional<TraversalEndpoint> peer);
    void publishPrediction(const TraversalEndpoint& mapped, const Binding& binding);
    void receivePrediction(const TraversalPredictionMessage& message);
    runtime::asio::awaitable<void> runDiscovery();
    runtime::asio::awaitable<void> runMappingLease();
    /// A STUN answer read on socket `socket`; its source must be the server asked.
    void handleBindingResponse(const TraversalDatagramSocket::Datagram& response, std::int64_t socket);
    void publishCandidates();
    /// The socket of index `socket` (0 the primary); nothing once that
    /// auxiliary socket is gone.
    const TraversalDatagramIO* datagramSocket(std::int64_t socket) const;
    /// Opens auxiliary socket `index` through the pool with the factory
    /// below and a reader running receiveDatagrams on it, and records it in
    /// auxiliaryIO; nothing when the pool gives none.
    std::optional<TraversalDatagramIO> openAuxiliarySocket(std::int64_t index);
    /// The auxiliary socket factory: the configuration's makeDatagram(true),
    /// else a socket with auxiliaryBufferSize buffers; throws what they throw.
    TraversalDatagramIO makeAuxiliaryDatagram() const;

    // Carrier choice and reporting.
    void reportPath();
    void chooseCarrier();

    // The relay.
    runtime::asio::awaitable<void> runRelayReader();
    /// Hands one relay message on by its kind: a packet bundle to the QUIC
    /// engine, a byte-stream packet to the byte stream, an authenticated
    /// control packet by its type. Throws PairingError (or a decoding
    /// error) for what breaks the protocol.
    void dispatchRelayMessage(ByteView message);
    void relayLost(std::uint64_t epoch);
    runtime::asio::awaitable<void> runRelayWriter();
    runtime::asio::awaitable<void> runRelayRecovery();
    runtime::asio::awaitable<void> replaceRelay(TraversalRelayReplacement replacement);
    /// The byte stream's relay carrier into `reliableRelay`; off the strand.
    static runtime::asio::awaitable<void> runRelayTransmit(std::weak_ptr<TraversalSession> session,
                                                           std::shared_ptr<TraversalByteStream> byteStream);

    // Direct path loss and the QUIC stream.
    void directPathLost(std::uint64_t epoch, bool notifyPeer);
    /// Hands the frames of generation `epoch`'s stream to the byte stream,
    /// which opens them, on the generation's thread, where the engine hands
    /// the stream over; the session is reached through isolated() only.
    static runtime::asio::awaitable<void> readQUICStream(std::weak_ptr<TraversalSession> weak,
                                                         std::shared_ptr<TraversalByteStream> byteStream,
                                                         OpaqueRelayStream stream, std::uint64_t epoch);
    runtime::asio::awaitable<void> runQUICRecovery();
    /// Signals discovery every 15 s; holds only the stream, not the session.
    static runtime::asio::awaitable<void> runDiscoveryTicker(runtime::SignalStream discovery, runtime::Clock clock);

    // TCP stream carriers.
    /// Takes `connection` over as the TCP carrier of `epoch`, replacing the
    /// current one; a closed or unstarted session closes it at once.
    void installTCPCarrier(std::shared_ptr<PeerTLSConnection> connection, std::uint64_t epoch);
    void dropTCPCarrier();
    /// The host's end of an attachment: judges `request` (read after
    /// `challenge` was sent on `connection`), answers it and installs the
    /// connection. PairingError::invalidProof for a refused request,
    /// PeerTLSError::closed when a later attachment overtook this one.
    runtime::asio::awaitable<void> attachTCPCarrier(std::shared_ptr<PeerTLSConnection> connection,
                                                    TraversalTCPAttachment::Request request, Bytes challenge);

    // Metrics and sockets.
    void retireAuxiliarySockets(std::optional<std::int64_t> keeping);
    void recordMetrics();
    NetworkBenchmarkSnapshot benchmarkSnapshot();
    std::optional<TraversalEndpoint> selectedNetworkEndpoint() const;
    std::optional<PeerRouteKind> selectedRouteKind() const;

    // The controller's direct TCP road (its search and its attachments live
    // above this folder, in Session/).
    /// Marks the direct-route search as begun: false for a host, or when it already began.
    bool claimDirectRouteSearch();
    bool hasTCPCarrier() const;
    /// Whether an attachment may begin: the session is open and keyed, and
    /// the epoch it would take stays below the attachment's limit of 2^53.
    bool canAttachTCPCarrier() const;
    /// Takes the next TCP epoch, used up whether or not its attachment
    /// succeeds, with the packet keys that prove it. PairingError::invalidProof
    /// on a closed session, PeerTLSError::closed on one not keyed yet.
    TCPEpochClaim nextTCPEpoch();
    /// Whether `epoch` is still the newest TCP epoch of an open session.
    bool isCurrentTCPEpoch(std::uint64_t epoch) const;

    Snapshot snapshot() const;

    // Identity, fixed at construction: read on any thread.
    const UUID sessionID;
    const RelayRole role;
    const PairingSigner signer;
    const PairingDevice peer;
    const std::shared_ptr<TraversalLifetime> lifetime;

    TraversalSession(OpaqueRelayStream wire, UUID sessionID, RelayRole role, PairingSigner signer, PairingDevice peer,
                     TraversalConfiguration configuration, std::shared_ptr<TraversalLifetime> lifetime,
                     PathObserver onPath, Environment environment);
    ~TraversalSession();

private:
    template <class T>
    struct IsAwaitable : std::false_type {};
    template <class T>
    struct IsAwaitable<runtime::asio::awaitable<T>> : std::true_type {
        using Value = T;
    };

    /// Spawns `loop` as a task of the lifetime that runs on the strand while
    /// the session exists.
    void spawnLoop(runtime::asio::awaitable<void> (TraversalSession::*loop)());
    void registerClosers();
    /// The state, on the strand only (State::of).
    State& state();
    const State& state() const;

    std::unique_ptr<State> state_;
    runtime::Actor actor_;
    const runtime::Clock clock_;
};

}  // namespace vantely
