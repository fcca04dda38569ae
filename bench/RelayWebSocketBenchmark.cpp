// The measuring end of bench/relay-websocket.sh.
//
//   relay_websocket_benchmark goodput [--bytes N]
//     hosts the service's relay in this process, plain on loopback, grants one
//     session between two new devices and joins both sides as RelayWebSockets
//     ("ws" to 127.0.0.1, paced as the loopback throughput probe), each on a
//     loop and thread of its own, as two machines would. Then carries N bytes
//     host to controller, checks that the digests of both ends agree, and
//     prints the goodput from the first byte sent to the last one received
//     (bytes/s).
//   relay_websocket_benchmark pacing
//     prints the byte rate that pacing allows (bytes/s), the ceiling of the
//     goodput above.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Relay/RelayService.hpp"
#include "AccessService/Server/ServiceOptions.hpp"
#include "AccessService/Server/ServiceServer.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"
#include "VantelyAccessClient/Relay/RelayWebSocket.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "bench/CommandLine.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::bench {
namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

constexpr RelayChannelPacing probePacing = RelayChannelPacing::loopbackThroughputProbe;
constexpr std::int64_t sessionCarrierVersion = 1;

std::int64_t benchWallSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// One side of the granted session: its device, signing key and ticket.
struct SessionSide {
    PairingDevice device;
    crypto::P256PrivateKey key;
    Bytes ticket;

    static SessionSide make(const UUID& id, const char* name) {
        auto key = crypto::P256PrivateKey::generate();
        PairingDevice device{id, name, PairingDevice::Kind::mac, key.publicKey().uncompressed()};
        return SessionSide{std::move(device), std::move(key), randomBytes(RelayAllocation::ticketSize)};
    }
};

/// A session between two new devices, as the rendezvous would grant it.
struct GrantedSession {
    AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
    UUID sessionID = UUID::random();
    std::int64_t relayShard = route.shardIndex() * 4;
    SessionSide host = SessionSide::make(route.hostID(), "Bench host");
    SessionSide controller = SessionSide::make(UUID::random(), "Bench controller");

    service::RelaySessionGrant grant() const {
        return {sessionID, route, host.device, controller.device, host.ticket, controller.ticket,
                benchWallSeconds() + 60, relayShard, sessionCarrierVersion};
    }

    /// What the rendezvous would hand the side of `role`.
    RelayAllocation allocation(RelayRole role) const {
        RelayAllocation allocation;
        allocation.sessionID = sessionID;
        allocation.role = role;
        allocation.ticket = role == RelayRole::host ? host.ticket : controller.ticket;
        allocation.relayShard = relayShard;
        allocation.carrierVersion = sessionCarrierVersion;
        return allocation;
    }

    PairingSigner signer(RelayRole role) const {
        const SessionSide& side = role == RelayRole::host ? host : controller;
        return PairingSigner::local(side.device, side.key);
    }
};

/// The service's relay on its real server, plain on loopback, with its loop
/// on as many threads as the service's executable runs.
class PlainHostedRelay {
public:
    PlainHostedRelay()
        : work_(asio::make_work_guard(context_)), relay_(service::ServiceClock::system(), context_.get_executor()) {
        service::ServerConfiguration configuration;
        configuration.listen.push_back({"127.0.0.1", 0});
        service::ServiceRoutes routes;
        routes.sockets.push_back(relay_.relayRoute());
        server_ = service::ServiceServer::start(context_.get_executor(), configuration, std::move(routes),
                                                runtime::Clock::continuous());
        for (unsigned index = 0; index < service::ServiceOptions{}.loopThreads; ++index)
            threads_.emplace_back([this] { context_.run(); });
    }
    ~PlainHostedRelay() {
        asio::co_spawn(context_, server_->stop(), asio::use_future).get();
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }
    PlainHostedRelay(const PlainHostedRelay&) = delete;
    PlainHostedRelay& operator=(const PlainHostedRelay&) = delete;

    void grant(const GrantedSession& session) { relay_.sessions().grant(session.grant()); }

    URL relayURL(const GrantedSession& session) const {
        return *URL::parse("ws://127.0.0.1:" + std::to_string(server_->endpoints().front().port()) + "/v3/relay/" +
                           std::to_string(session.relayShard));
    }

private:
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    service::RelayService relay_;
    std::shared_ptr<service::ServiceServer> server_;
    std::vector<std::thread> threads_;
};

/// One side's joined socket on a loop of its own. The loop outlives the
/// socket, which closes before the loop stops.
class JoinedSide {
public:
    JoinedSide(const PlainHostedRelay& relay, const GrantedSession& session, RelayRole role) {
        RelayWebSocketOptions options;
        options.executor = loop_.executor();
        socket_ = RelayWebSocket::create(relay.relayURL(session), true, probePacing, options);
        testing::awaitOn(loop_.executor(), socket_->join(session.allocation(role), session.signer(role), false));
    }
    ~JoinedSide() { socket_->close(); }
    JoinedSide(const JoinedSide&) = delete;
    JoinedSide& operator=(const JoinedSide&) = delete;

    runtime::asio::any_io_executor executor() { return loop_.executor(); }
    OpaqueRelayStream stream() { return socket_->stream(); }

private:
    testing::PeerThread loop_;
    std::shared_ptr<RelayWebSocket> socket_;
};

/// Carries `bytes` host to controller; bytes/s from the first byte sent to
/// the last one received. The receiver reads once more after the transfer,
/// which acknowledges the last chunk it took, so the sender's finishWrites
/// can end.
double carry(JoinedSide& host, JoinedSide& controller, std::uint64_t bytes) {
    const auto started = Clock::now();
    auto sending = runtime::spawn(host.executor(), [stream = host.stream(),
                                                    bytes]() -> runtime::asio::awaitable<Bytes> {
        Bytes digest = co_await testing::sendPattern(stream, bytes);
        co_await stream.finishWrites();
        co_return digest;
    });
    Bytes received = testing::awaitOn(controller.executor(), testing::receiveDigest(controller.stream(), bytes));
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    auto acknowledging = runtime::spawn(controller.executor(), controller.stream().receive());
    Bytes sent = testing::awaitOn(host.executor(), sending.value());
    acknowledging.cancel();
    testing::awaitOn(controller.executor(), acknowledging.join());
    if (sent != received) throw std::runtime_error("the bytes received differ from those sent");
    return static_cast<double>(bytes) / seconds;
}

int runGoodput(const std::map<std::string, std::string>& options) {
    const std::uint64_t bytes = options.contains("--bytes") ? std::stoull(options.at("--bytes")) : (64ull << 20);
    PlainHostedRelay relay;
    const GrantedSession session;
    relay.grant(session);
    JoinedSide host(relay, session, RelayRole::host);
    JoinedSide controller(relay, session, RelayRole::controller);
    std::printf("%.0f\n", carry(host, controller, bytes));
    return 0;
}

int runPacing() {
    std::printf("%lld\n", static_cast<long long>(relayPacingRates(probePacing).bytesPerSecond));
    return 0;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s goodput [--bytes N] | pacing\n", argv[0]);
        return 2;
    }
    try {
        const std::string command = argv[1];
        if (command == "goodput") return vantely::bench::runGoodput(vantely::bench::options(argc, argv));
        if (command == "pacing") return vantely::bench::runPacing();
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
