#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "PortMappingNetwork/NWInterface.hpp"

// The router client's one UDP conversation with a router's server port:
// whole datagrams in and out, and everything that happens to the socket as
// one ordered stream of events. It neither encodes nor decodes.

namespace vantely {

struct DatagramChannelEvent {
    /// One datagram from the router, never empty; one larger than any answer
    /// arrives at least 1101 bytes long, never cut to an acceptable length.
    struct Datagram {
        Bytes bytes;
        friend bool operator==(const Datagram&, const Datagram&) = default;
    };
    /// No usable path (ENETUNREACH, EHOSTUNREACH, EADDRNOTAVAIL): the errno.
    struct Waiting {
        int code = 0;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    /// The socket could not be opened or a receive failed: the errno.
    struct Failed {
        int code = 0;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    struct Ready {
        friend bool operator==(const Ready&, const Ready&) = default;
    };
    /// Kept for the platforms that deny local-network access; Linux has no such denial.
    struct LocalNetworkDenied {
        friend bool operator==(const LocalNetworkDenied&, const LocalNetworkDenied&) = default;
    };
    /// Always the last event.
    struct Cancelled {
        friend bool operator==(const Cancelled&, const Cancelled&) = default;
    };
    using Value = std::variant<Datagram, Waiting, Failed, Ready, LocalNetworkDenied, Cancelled>;

    Value value;
    friend bool operator==(const DatagramChannelEvent&, const DatagramChannelEvent&) = default;
};

/// A UDP socket bound to the local address (the kernel picks the port), tied
/// to the interface when one is given (a link-local router is reached through
/// its scope), and connected to the router's port, so the kernel drops every
/// other sender. Everything runs on the channel's own strand. Order: make,
/// start(), any number of send(), stop(); stop() from any thread. A pending
/// receive keeps the channel alive until stop() closes the socket.
///
/// A host on the link can spoof the router's address, so the kernel's filter
/// does not stop a flood: the channel reads at most a batch per turn of its
/// strand, so stop() never waits for a flood to end, and it keeps a bounded
/// number of unread datagrams.
class DatagramChannel : public std::enable_shared_from_this<DatagramChannel> {
public:
    using Event = DatagramChannelEvent;

    /// Datagrams read in one turn of the strand, however many wait: what was
    /// queued meanwhile, stop() among it, runs between batches.
    static constexpr int receiveBatch = 64;
    /// Datagrams kept for the consumer until it reads them; later ones are
    /// dropped until it catches up, as the kernel drops what overflows the
    /// socket's buffer (the session sends again what goes unanswered). A
    /// session has a request or two in flight per mapping and its consumer
    /// decodes a datagram in microseconds, so a backlog this long is a flood;
    /// each kept datagram is at most one UDP payload, so it stays under 16 MiB.
    static constexpr std::size_t unreadDatagramLimit = 256;

    /// Opens nothing.
    static std::shared_ptr<DatagramChannel> make(const runtime::asio::any_io_executor& executor,
                                                 InternetAddress localAddress, InternetAddress remoteAddress,
                                                 std::uint16_t remotePort, std::optional<NWInterface> interface);
    ~DatagramChannel();

    /// Opens and connects the socket on the strand: `ready` and receiving, or
    /// `waiting` or `failed`.
    void start();
    /// Hands one datagram to the socket; failures are not reported.
    void send(Bytes datagram);
    /// Closes the socket on the strand; `cancelled` follows and ends the stream.
    void stop();

    /// The next event, or nothing once `cancelled` has been read. One consumer.
    runtime::asio::awaitable<std::optional<Event>> next();

    /// The socket's bound address and port while it is open.
    std::optional<std::pair<InternetAddress, std::uint16_t>> localEndpoint() const;

private:
    struct Connection;

    DatagramChannel(const runtime::asio::any_io_executor& executor, InternetAddress localAddress,
                    InternetAddress remoteAddress, std::uint16_t remotePort, std::optional<NWInterface> interface);

    void open();
    void receiveNext();
    void received();
    /// Hands the datagram in the buffer to the consumer, unless too many are unread.
    void keep(std::size_t length);
    void close();

    runtime::asio::strand<runtime::asio::any_io_executor> queue_;
    InternetAddress localAddress_;
    InternetAddress remoteAddress_;
    std::uint16_t remotePort_;
    std::optional<NWInterface> interface_;
    runtime::AsyncStream<Event> events_;
    /// Datagrams yielded and not yet taken by next().
    std::atomic<std::size_t> unread_ = 0;
    std::unique_ptr<Connection> connection_;
    /// Set by stop() on any thread; ends the batch being read and keeps the
    /// aborted receive from reporting a failure.
    std::atomic<bool> stopped_ = false;
    /// Written on the strand, read by the owner.
    runtime::LockedState<std::optional<std::pair<InternetAddress, std::uint16_t>>> boundEndpoint_;
    /// On the strand only.
    bool closed_ = false;
};

}  // namespace vantely
