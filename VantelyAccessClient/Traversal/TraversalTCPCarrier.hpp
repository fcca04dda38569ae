#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStream.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierHealth.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierInbound.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierWriter.hpp"

// A traversal session's packets over one attached peer TLS connection: the
// byte stream's segments and acknowledgements both ways, and health probes
// every half second whose answers time the round trip. The carrier ends with
// the first of its activities: a bad frame or packet (PairingError::
// invalidProof, which ends the whole session), 3 seconds without an answered
// probe (PeerTLSError::timedOut), a broken stream, a closed writer, or the
// session closing it. It never starts again: a newer attachment replaces it.

namespace vantely {

class TraversalTCPCarrier : public std::enable_shared_from_this<TraversalTCPCarrier> {
public:
    using Duration = TraversalCarrierHealth::Duration;
    /// Told the smoothed round trip and the count of answered probes after
    /// every answered probe.
    using RoundTripObserver = std::function<runtime::asio::awaitable<void>(Duration smoothed, std::int64_t samples)>;

    /// A carrier over `connection` (ready) for the attachment of `epoch`,
    /// sealing and opening with the session's packet keys; its probes run on
    /// `clock`.
    static std::shared_ptr<TraversalTCPCarrier> create(std::shared_ptr<PeerTLSConnection> connection,
                                                       std::uint64_t epoch, TraversalAuthentication authentication,
                                                       runtime::Clock clock = runtime::Clock::continuous());
    /// Closes.
    ~TraversalTCPCarrier();
    TraversalTCPCarrier(const TraversalTCPCarrier&) = delete;
    TraversalTCPCarrier& operator=(const TraversalTCPCarrier&) = delete;

    std::uint64_t epoch() const { return epoch_; }
    /// The attached connection, whose route the session reports.
    const std::shared_ptr<PeerTLSConnection>& connection() const { return connection_; }

    /// Runs the carrier for `stream` until its first activity ends, then
    /// closes it: returns when that activity ended normally, else fails with
    /// its error. Cancelling the waiting task ends every activity and closes
    /// the connection.
    runtime::asio::awaitable<void> run(std::shared_ptr<TraversalByteStream> stream, RoundTripObserver onRoundTrip);
    /// Hands one whole frame (length already in front) to the writer;
    /// returns once it is gathered for a write, or, past the writer's
    /// buffer, once the writer took its batch. `frame` must stay valid until
    /// then. PeerTLSError::closed when the carrier is closed or four
    /// producers already wait.
    runtime::asio::awaitable<void> write(ByteView frame);
    /// Seals, frames and writes one control packet.
    runtime::asio::awaitable<void> send(std::uint8_t type, ByteView payload);
    /// Stops the probes and the reader, fails waiting writes, closes the
    /// connection. Idempotent, any thread.
    void close();

private:
    TraversalTCPCarrier(std::shared_ptr<PeerTLSConnection> connection, std::uint64_t epoch,
                        TraversalAuthentication authentication, runtime::Clock clock);

    /// Received chunks, and the reader's leave to receive one more.
    using Chunks = runtime::AsyncStream<Bytes>;
    using Credits = runtime::AsyncStream<std::monostate>;
    /// The most bytes one receive of the connection hands over.
    static constexpr std::size_t receiveChunkLength = 262144;
    /// Chunks received ahead of the reader.
    static constexpr std::size_t chunksAhead = 2;

    runtime::asio::awaitable<void> receiveChunks(Chunks chunks, Credits credits);
    runtime::asio::awaitable<void> readLoop(std::shared_ptr<TraversalByteStream> stream, RoundTripObserver onRoundTrip,
                                            Chunks chunks, Credits credits);
    runtime::asio::awaitable<void> handleControl(TraversalCarrierInbound inbound, const RoundTripObserver& onRoundTrip);
    runtime::asio::awaitable<void> probeLoop();
    bool healthClosed() const;

    const std::shared_ptr<PeerTLSConnection> connection_;
    const std::uint64_t epoch_;
    const TraversalAuthentication authentication_;
    const runtime::Clock clock_;
    TraversalCarrierWriter writer_;
    runtime::LockedState<TraversalCarrierHealth> health_;
};

}  // namespace vantely
