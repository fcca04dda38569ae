#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/Net/UDPSocket.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/TraversalAddressTranslation.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramBatch.hpp"
#include "VantelyAccessClient/Transport/TraversalDatagramStatistics.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessClient/Transport/TraversalRoutes.hpp"

// The one UDP socket through which every traversal packet goes: dual-stack,
// non-blocking, read by its own task and delivered as a stream of datagrams,
// or of batches (a read pass each) for a reader that takes many per wake.
// Sends to IPv4 peers go through the NAT64 translation; received sources are
// mapped back. Failed sends and dropped receptions are counted.
//
// A loopback-only socket talks only to 127.0.0.0/8 and ::1. It is bound to
// the wildcard address on the loopback device, not to ::1: a socket bound to
// ::1 cannot reach 127.0.0.1 on Linux, and loopback candidates of both
// families must work. Datagrams from other sources are discarded.

namespace vantely {

class TraversalDatagramSocket : public std::enable_shared_from_this<TraversalDatagramSocket> {
public:
    static constexpr std::size_t largestDatagram = 1500;
    static constexpr std::size_t incomingLimit = 512;
    static constexpr std::size_t readPassLimit = 256;

    /// How received datagrams are handed on.
    enum class Delivery {
        /// One at a time, through incoming().
        datagrams,
        /// A read pass's at a time, through nextBatch().
        batches,
    };

    struct Datagram {
        /// 1 to 1500 bytes.
        Bytes bytes;
        /// The sender, mapped back through the NAT64 translation.
        TraversalEndpoint source;
    };
    /// 1 to readPassLimit datagrams in arrival order.
    using Batch = TraversalDatagramBatch;

    struct Dependencies {
        std::shared_ptr<TraversalRoutes> routes;
        std::shared_ptr<TraversalAddressTranslation> translation;
        /// Runs the reader.
        runtime::asio::any_io_executor executor;
        /// The clock the translation is consulted with.
        runtime::Clock clock = runtime::Clock::continuous();
    };

    /// The process-wide route cache and translation on the shared executor.
    static Dependencies systemDependencies();

    /// Opens, configures and binds a socket (port chosen by the kernel) and
    /// starts reading. Throws Failure<PeerTLSError> `unavailable` when any step fails
    /// (buffer sizes excepted).
    static std::shared_ptr<TraversalDatagramSocket> open(bool loopbackOnly, int bufferSize);
    static std::shared_ptr<TraversalDatagramSocket> open(bool loopbackOnly, int bufferSize, Dependencies dependencies,
                                                         Delivery delivery = Delivery::datagrams);

    /// Closes the socket.
    ~TraversalDatagramSocket();
    TraversalDatagramSocket(const TraversalDatagramSocket&) = delete;
    TraversalDatagramSocket& operator=(const TraversalDatagramSocket&) = delete;

    std::uint16_t port() const { return port_; }
    bool loopbackOnly() const { return loopbackOnly_; }
    /// Received datagrams in arrival order (Delivery::datagrams); ends when
    /// the socket closes.
    const runtime::AsyncStream<Datagram>& incoming() const { return incoming_; }
    /// The next received batch in arrival order (Delivery::batches);
    /// nothing once the socket closed. Up to incomingLimit datagrams wait
    /// in all; later ones are dropped and counted. One waiter at a time.
    runtime::asio::awaitable<std::optional<Batch>> nextBatch();

    /// True when the whole datagram was handed to the kernel. Never blocks.
    bool send(ByteView bytes, const TraversalEndpoint& destination);
    /// Sends the datagrams in order with few system calls; how many the
    /// kernel took whole, from the first on. Never blocks. A batch with an
    /// empty or oversized datagram, or to a refused destination, sends
    /// nothing (as send() would refuse it).
    std::size_t sendBatch(std::span<const ByteView> datagrams, const TraversalEndpoint& destination);
    /// Idempotent, any thread.
    void close();
    /// The network changed: drop cached route kinds and translations.
    void networkChanged();
    TraversalDatagramStatistics statistics() const;
    PeerRouteKind routeKind(const TraversalEndpoint& destination);
    /// Where `destination` is reached on this network: its cached NAT64
    /// equivalent, or itself. Never starts a lookup.
    TraversalEndpoint networkEndpoint(const TraversalEndpoint& destination);

private:
    struct State {
        bool closed = false;
        /// Datagrams in batches that no nextBatch() has taken yet.
        std::size_t waitingInBatches = 0;
        TraversalDatagramStatistics statistics;
    };
    /// How a read pass ended.
    enum class Pass { drained, limited, closed };
    /// The last sender of a read pass and what became of it: a pass's
    /// datagrams mostly come from one sender, whose address is then
    /// formatted, checked and translated once.
    struct KnownSender {
        std::optional<sockaddr_in6> address;
        /// Nothing when its datagrams are discarded.
        std::optional<TraversalEndpoint> source;
    };
    /// Where a destination is reached, after translation.
    struct Target {
        sockaddr_in6 address{};
        bool translated = false;
    };

    TraversalDatagramSocket(bool loopbackOnly, std::shared_ptr<net::UDPSocket> socket, Dependencies dependencies,
                            Delivery delivery);
    void startReading();
    static runtime::asio::awaitable<void> read(std::weak_ptr<TraversalDatagramSocket> weak,
                                               std::shared_ptr<net::UDPSocket> socket);
    static Pass readPassOf(const std::weak_ptr<TraversalDatagramSocket>& weak);
    /// Reads what waits, up to readPassLimit datagrams, and hands it on.
    Pass readPass();
    /// The datagram's sender when it is to be handed on; null when discarded.
    const TraversalEndpoint* accept(const net::ReceivedDatagram& received, KnownSender& known);
    std::optional<TraversalEndpoint> sourceOf(const sockaddr_in6& sender);
    void deliver(Batch batch);
    std::optional<Target> target(const TraversalEndpoint& destination);
    void countFailedSends(std::size_t count, int error, State& state);

    const bool loopbackOnly_;
    const Delivery delivery_;
    const std::shared_ptr<net::UDPSocket> socket_;
    const Dependencies dependencies_;
    const std::uint16_t port_;
    runtime::AsyncStream<Datagram> incoming_;
    runtime::AsyncStream<Batch> incomingBatches_;
    std::optional<UUID> routeUser_;
    std::optional<UUID> translationUser_;
    runtime::LockedState<State> state_;
    runtime::Task<void> reader_;
};

}  // namespace vantely
