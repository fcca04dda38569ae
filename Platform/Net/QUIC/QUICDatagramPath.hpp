#pragma once

#include <memory>
#include <span>

#include <boost/asio/ip/udp.hpp>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

// Where a QUIC connection's datagrams go and where they come from: a UDP
// socket on the loopback address (QUICUDPPath.hpp), or a link inside the
// process to a carrier that takes them on by other means. The connection
// calls its path on its strand only, and the path calls the connection back
// on that strand.

namespace vantely::net {

/// What a path hands its incoming datagrams to.
class QUICDatagramReceiver {
public:
    virtual ~QUICDatagramReceiver() = default;
    /// One datagram of at most QUICLimits::datagramSize bytes; false once
    /// the receiver ended, when the path hands it nothing more.
    virtual bool receiveDatagram(ByteView datagram) = 0;
    /// A run of receiveDatagram() calls is over: the receiver acts on them.
    virtual void datagramsReceived() = 0;
    /// The path broke; nothing more comes.
    virtual void pathFailed() = 0;
};

class QUICDatagramPath {
public:
    virtual ~QUICDatagramPath() = default;

    /// The addresses the engine keeps for the path; they identify it only.
    virtual runtime::asio::ip::udp::endpoint localEndpoint() const = 0;
    virtual runtime::asio::ip::udp::endpoint peerEndpoint() const = 0;
    /// Starts handing incoming datagrams to `receiver` on `strand`, while it lives.
    virtual void start(runtime::asio::any_io_executor strand, std::weak_ptr<QUICDatagramReceiver> receiver) = 0;
    /// Outgoing datagrams in order, never waiting: those that find no room
    /// are lost, as on UDP, and QUIC's recovery resends them.
    virtual void send(std::span<const ByteView> datagrams) = 0;
    /// Ends both directions. Idempotent.
    virtual void close() = 0;
};

}  // namespace vantely::net
