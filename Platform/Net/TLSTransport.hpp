#pragma once

#include <memory>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Runtime/Asio.hpp"

// TLS 1.3 over TCP as a SecureTransport, over Asio and OpenSSL.
//
// A dial resolves its endpoint when it starts (a service endpoint through
// DNS-SD, over IPv4 only when the parameters ask), connects within 10
// seconds and runs the client handshake. A refused or unreachable connect
// is the waiting state: the transport records the error, tries again when
// the path changes, and keeps waiting until its owner gives up. A TLS alert
// or a refused peer chain is the failed state at once.
//
// Its path is the kernel's route to the peer (rtnetlink), read again on every
// path change; its buffer counters are SIOCINQ and SIOCOUTQ.

namespace vantely::net {

class TLSTransport {
public:
    /// A transport that dials `endpoint` when started, on a strand of its own.
    static std::shared_ptr<SecureTransport> dial(const runtime::asio::any_io_executor& executor,
                                                 TransportEndpoint endpoint,
                                                 std::shared_ptr<const TLSParameters> parameters);
    /// A transport over an accepted TCP socket (its executor a strand of its
    /// own) that runs the server handshake when started.
    static std::shared_ptr<SecureTransport> accepted(runtime::asio::ip::tcp::socket socket,
                                                     std::shared_ptr<const TLSParameters> parameters);
};

}  // namespace vantely::net
