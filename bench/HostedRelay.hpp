#pragma once

// The service's relay on its real server, hosted inside a benchmark tool on
// loopback, and one session between two new devices granted on it as the
// rendezvous would, for the relay benchmarks' two sides to join.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Relay/RelayService.hpp"
#include "AccessService/Server/ServiceLoops.hpp"
#include "AccessService/Server/ServiceOptions.hpp"
#include "AccessService/Server/ServiceServer.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely::bench {

/// One side of the granted session: its device, signing key and ticket.
struct BenchSide {
    PairingDevice device;
    crypto::P256PrivateKey key;
    Bytes ticket;

    static BenchSide make(const UUID& id, const char* name) {
        auto key = crypto::P256PrivateKey::generate();
        PairingDevice device{id, name, PairingDevice::Kind::mac, key.publicKey().uncompressed()};
        return BenchSide{std::move(device), std::move(key), randomBytes(RelayAllocation::ticketSize)};
    }
    PairingSigner signer() const { return PairingSigner::local(device, key); }
};

/// A session between two new devices, with carrier epochs, as the rendezvous would grant it.
struct BenchSession {
    static constexpr std::int64_t carrierVersion = 1;

    AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
    UUID sessionID = UUID::random();
    std::int64_t relayShard = route.shardIndex() * 4;
    BenchSide host = BenchSide::make(route.hostID(), "Bench host");
    BenchSide controller = BenchSide::make(UUID::random(), "Bench controller");

    const BenchSide& side(RelayRole role) const { return role == RelayRole::host ? host : controller; }

    /// The relay's record of the session, open for a minute.
    service::RelaySessionGrant grant() const {
        return {sessionID,  route, host.device, controller.device, host.ticket, controller.ticket,
                runtime::wallSeconds() + 60, relayShard, carrierVersion};
    }

    /// What the rendezvous would hand the side of `role`.
    RelayAllocation allocation(RelayRole role) const {
        RelayAllocation allocation;
        allocation.sessionID = sessionID;
        allocation.role = role;
        allocation.ticket = side(role).ticket;
        allocation.relayShard = relayShard;
        allocation.carrierVersion = carrierVersion;
        return allocation;
    }
};

/// The relay on the service's server on 127.0.0.1, plain or with the given
/// certificate, on `loopThreads` loops of a thread each (by default as many as the
/// service's executable runs).
class HostedRelay {
public:
    struct Certificate {
        std::string certificate;
        std::string key;
    };

    explicit HostedRelay(std::optional<Certificate> certificate = std::nullopt,
                         unsigned loopThreads = service::defaultLoopThreads())
        : loops_(loopThreads), relay_(service::ServiceClock::system(), loops_.executor()) {
        service::ServerConfiguration configuration;
        configuration.listen.push_back({"127.0.0.1", 0});
        if (certificate)
            configuration.certificate = service::ServerCertificateFiles{certificate->certificate, certificate->key};
        service::ServiceRoutes routes;
        routes.sockets.push_back(relay_.relayRoute());
        server_ = service::ServiceServer::start(loops_.executor(), configuration, std::move(routes),
                                                runtime::Clock::continuous(), loops_.executors());
        loops_.start();
    }
    ~HostedRelay() {
        boost::asio::co_spawn(loops_.executor(), server_->stop(), boost::asio::use_future).get();
        loops_.stop();
    }
    HostedRelay(const HostedRelay&) = delete;
    HostedRelay& operator=(const HostedRelay&) = delete;

    /// The "--threads" option of a tool's `options`, the service's default without one.
    static unsigned loopThreadsOption(const std::map<std::string, std::string>& options) {
        auto found = options.find("--threads");
        return found == options.end() ? service::defaultLoopThreads()
                                      : static_cast<unsigned>(std::stoul(found->second));
    }

    void grant(const BenchSession& session) { relay_.sessions().grant(session.grant()); }
    std::uint16_t port() const { return server_->endpoints().front().port(); }

private:
    service::ServiceLoops loops_;
    service::RelayService relay_;
    std::shared_ptr<service::ServiceServer> server_;
};

}  // namespace vantely::bench
