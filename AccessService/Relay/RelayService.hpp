#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "AccessService/Records/RelaySessionGrant.hpp"
#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Relay/RelayLimits.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

// The relay: sessions granted by the rendezvous and the relay sockets that
// join them. Each socket gets a challenge (version 3, 32 fresh bytes) and
// has `joinSeconds` to answer with the signed join of one side of a granted
// session, on the socket path of the session's relay shard; then the relay
// answers ready (a window of 16 chunks, a carrier epoch when the session has
// carrier version 1) and carries frames between the two sides.
//
// Its close codes (joinRefused, policyViolation, sessionEnded, epochRestart)
// are websocket_close's, which says when each is sent.

namespace vantely::service {

/// A relay socket that had joined its side has ended: what an operator's log says of it.
struct RelaySocketEnd {
    UUID sessionID;
    RelayRole role = RelayRole::host;
    /// The session's carrier epoch when the socket joined.
    std::uint64_t epoch = 0;
    /// What the relay saw it end with: the first close code either end sent, goingAway once it no
    /// longer carried its side (replaced), abnormal when the connection dropped without a close frame.
    std::uint16_t code = websocket_close::abnormal;
};

using RelaySocketEndObserver = std::function<void(const RelaySocketEnd&)>;

class RelayService {
public:
    static constexpr std::string_view pathPrefix = "/v3/relay/";
    static constexpr std::uint32_t shardCount = 16;

    /// `onSocketEnd` (may be empty) hears of every joined socket's end, on the socket's strand.
    RelayService(ServiceClock clock, asio::any_io_executor executor, RelayLimits limits = {},
                 RelaySocketEndObserver onSocketEnd = nullptr);
    /// Ends every session (4000 to every joined socket).
    ~RelayService();
    RelayService(const RelayService&) = delete;
    RelayService& operator=(const RelayService&) = delete;

    /// How the rendezvous and sharing handlers grant and end sessions.
    RelaySessions sessions() const;
    /// `WSS /v3/relay/{0..15}`.
    SocketRoute relayRoute() const;

private:
    class Core;
    std::shared_ptr<Core> core_;
};

}  // namespace vantely::service
