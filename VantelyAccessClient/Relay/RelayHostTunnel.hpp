#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackConnection.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

// The host's end of one relayed session: joins the relay with the offered
// allocation, runs the host-role tunnel over it, connects to the host's own
// peer TLS listener on loopback and copies bytes both ways until either side
// ends. The listener sees a relayed controller as one more loopback client
// and admits it like any other. However it ends, it closes what it holds and
// withdraws the relay session at the service, once.

namespace vantely {

class RelayHostTunnel {
public:
    /// Receives the session's loopback port once connected, and no port once closed.
    using Observation = std::function<void(const UUID& sessionID, std::optional<std::uint16_t> port)>;

    struct Parts {
        std::shared_ptr<RelayReattachment> reattachment;
        RelayLoopbackConnection local;
        std::shared_ptr<AdaptivePeerTunnel> tunnel;
        RelayAllocation allocation;
        PairingSigner signer;
        RendezvousTransport transport;
        Observation observation;
        /// Wall-clock whole seconds since 1970, the withdrawal's issuedAt; the system clock when empty.
        std::function<std::int64_t()> now;
    };

    static std::shared_ptr<RelayHostTunnel> create(Parts parts);
    RelayHostTunnel(const RelayHostTunnel&) = delete;
    RelayHostTunnel& operator=(const RelayHostTunnel&) = delete;

    /// Join, tunnel start, loopback connection, port report, then the splice
    /// until either side ends; closes the tunnel before it returns or throws.
    runtime::asio::awaitable<void> run();
    /// Reports the end, closes the relay sockets, the loopback channel and
    /// the tunnel, and withdraws the session. Idempotent, any thread.
    void close();
    /// As close(), but leaves the relay session at the service and reports
    /// nothing: for a tunnel dropped because its session already runs on
    /// this host, whose allocation and reports belong to that running session.
    void closeKeepingAllocation();

    const std::shared_ptr<AdaptivePeerTunnel>& tunnel() const;
    const RelayLoopbackConnection& local() const;
    const RelayAllocation& allocation() const;

private:
    struct Private;
    explicit RelayHostTunnel(std::shared_ptr<Private> state);
    /// True for the first close only.
    bool markClosed();
    void releaseAll();

    std::shared_ptr<Private> state_;
};

}  // namespace vantely
