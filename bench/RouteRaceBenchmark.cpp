// How long a route race takes to prove a host when its direct stage has
// four candidates of which three are dead, beside one peer TLS dial with
// the hello to the live candidate alone, all on loopback:
//   route_race_benchmark [ROUNDS]          (bench/route-race.sh builds and runs it)
// The candidates look public; a path policy of this tool maps them to
// loopback ports: the host's listener, a closed port (refused at once) and
// two ports whose full accept queues make the kernel drop every SYN (silent,
// like a firewall). The race prepares its candidates as a connect plan does
// (one set of TLS parameters for all of them); the single dial makes its own.
// Rounds alternate between the two sides, each race with a budget of its
// own; the medians and their ratio are printed (target: the race takes at
// most 1.25 times the single dial).
// Awaited operations are bound to named locals first (g++ 12 mishandles
// temporaries inside co_await expressions).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/PeerTLS/PairedLANDial.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Routes/DirectRouteStage.hpp"
#include "VantelyAccessClient/Routes/GatewayRouteRace.hpp"
#include "VantelyAccessClient/Routes/SharedTLSParameters.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Stopwatch = std::chrono::steady_clock;
using Stage = DirectRouteStage<GatewayPeerIdentity>;
using Race = GatewayRouteRace<GatewayPeerIdentity>;

constexpr int defaultRounds = 41;
constexpr int warmUpRounds = 3;
constexpr double targetRatio = 1.25;
const std::string publishedAddress = "198.20.0.30";

/// An IPv4 TCP socket bound to a free loopback port.
struct LoopbackSocket {
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::uint16_t port = 0;

    LoopbackSocket() {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (descriptor < 0 || ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot bind a loopback port");
        port = ntohs(address.sin_port);
    }
    ~LoopbackSocket() { ::close(descriptor); }
    LoopbackSocket(const LoopbackSocket&) = delete;
    LoopbackSocket& operator=(const LoopbackSocket&) = delete;
};

/// A port nobody listens on: every dial is refused at once.
std::uint16_t refusingPort() {
    LoopbackSocket released;
    return released.port;
}

/// A listener that never accepts and whose queue one connection fills: the
/// kernel drops every later SYN, so dials to it hang unanswered.
class SilentPort {
public:
    SilentPort() {
        if (::listen(listener_.descriptor, 0) != 0) throw std::runtime_error("cannot listen");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(listener_.port);
        if (::connect(filler_.descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("cannot fill the accept queue");
    }
    std::uint16_t port() const { return listener_.port; }

private:
    LoopbackSocket listener_;
    LoopbackSocket filler_;
};

/// The paired host: completes every handshake from the controller's key and
/// holds the connections; the hello needs no answer.
class LoopbackHost {
public:
    LoopbackHost(const crypto::P256PrivateKey& key, Bytes controllerKey) {
        auto parameters = PeerTLSOptions::parameters(
            PeerTLSIdentity(key), std::string(defaults::pairedApplicationProtocol),
            [controllerKey = std::move(controllerKey)](const Bytes& offered) { return offered == controllerKey; });
        listener_ = net::TransportListener::create(traversalExecutor(), std::move(parameters), 0, true);
        listener_->start({[accepted = accepted_](std::shared_ptr<net::SecureTransport> transport, net::HostPortEndpoint) {
                              transport->start({[](net::TransportState, boost::system::error_code) {},
                                                [](const net::TransportPath&) {}});
                              std::lock_guard lock(accepted->mutex);
                              accepted->transports.push_back(std::move(transport));
                          },
                          [](net::ListenerState, boost::system::error_code) {}});
    }
    ~LoopbackHost() {
        listener_->cancel();
        std::lock_guard lock(accepted_->mutex);
        for (auto& transport : accepted_->transports) transport->cancel();
    }
    std::uint16_t port() const { return listener_->port(); }

private:
    struct Accepted {
        std::mutex mutex;
        std::vector<std::shared_ptr<net::SecureTransport>> transports;
    };
    std::shared_ptr<Accepted> accepted_ = std::make_shared<Accepted>();
    std::shared_ptr<net::TransportListener> listener_;
};

/// Dials published candidates at the loopback ports they stand for.
DirectNetworkPolicy loopbackPolicy(std::map<std::uint16_t, std::uint16_t> loopbackPorts) {
    DirectPathLease lease{
        [loopbackPorts](DirectRouteCandidate candidate) -> asio::awaitable<DirectDial> {
            co_return DirectDial{false, {"127.0.0.1", loopbackPorts.at(candidate.port)},
                                 [](const net::TransportPath&) { return true; }};
        },
        [] { return true; }, [] {}};
    return {[lease](std::function<void()>) -> asio::awaitable<DirectPathLease> { co_return lease; }};
}

struct Controller {
    crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
    /// Made once, as a device keeps its TLS identity.
    PeerTLSIdentity identity{key};
    PairedLANPeerRequest request;

    explicit Controller(PairingDevice host) {
        PairingDevice device{UUID::random(), "iPad", PairingDevice::Kind::iPad, key.publicKey().uncompressed()};
        UUID groupID = UUID::random();
        request = PairedLANPeerRequest{
            groupID,
            host.id,
            host,
            device,
            PairingSigner::local(device, key),
            false,
            HostTLSChannelBinding::context(groupID, host.id, device.id, HostAccessRealm::user),
            std::string(defaults::pairedApplicationProtocol),
            std::string(HostTLSChannelBinding::exporterLabel),
        };
    }

    PairedLANPeerRequest::IdentityProvider identityProvider() const {
        return [identity = identity]() -> asio::awaitable<PeerTLSIdentity> { co_return identity; };
    }

    /// TLS parameters built once for every dial that asks, as a connect plan has them.
    SharedTLSParameters::Provider sharedParameters() const {
        return SharedTLSParameters::over(
            [request = request, identity = identityProvider()] { return request.makeParameters(identity); });
    }

    /// A paired dial to `endpoint` that accepts `acceptsPath`, with TLS
    /// parameters of its own or from `parameters`.
    PreparedPairedLANConnection dial(net::HostPortEndpoint endpoint, PeerTLSConnection::PathFilter acceptsPath,
                                     SharedTLSParameters::Provider parameters = nullptr) const {
        PairedLANDial::Dependencies dependencies{
            [endpoint](PairedLANPeerRequest) -> asio::awaitable<net::TransportEndpoint> { co_return endpoint; },
            identityProvider(), [] {}, std::move(acceptsPath)};
        if (!parameters) return PairedLANDial::prepare(request, dependencies);
        return PairedLANDial::prepare(request, dependencies, std::move(parameters));
    }
};

using Duration = std::chrono::duration<double, std::milli>;

asio::awaitable<Duration> timeSingleDial(const Controller& controller, std::uint16_t hostPort) {
    auto prepared = controller.dial({"127.0.0.1", hostPort}, [](const net::TransportPath&) { return true; });
    auto started = Stopwatch::now();
    auto proving = prepared.start();
    co_await std::move(proving);
    Duration elapsed = Stopwatch::now() - started;
    prepared.stream.close();
    co_return elapsed;
}

asio::awaitable<Duration> timeRace(const Controller& controller, const std::vector<DirectRouteCandidate>& candidates,
                                   const DirectNetworkPolicy& policy, std::shared_ptr<DirectAttemptBudget> budget) {
    auto ignore = [](const AccessDiagnosticEvent&) {};
    Stage::Dependencies dependencies;
    dependencies.resolve = [candidates]() -> asio::awaitable<DirectRouteResolution> {
        co_return DirectRouteResolution{HostPresence{{}, UUID::random(), std::numeric_limits<std::int64_t>::max()}, 1,
                                        candidates};
    };
    dependencies.route = AccessRoute{AccessRoute::Paired{controller.request.groupID, controller.request.hostID}};
    dependencies.now = [] { return std::int64_t{0}; };
    dependencies.policy = policy;
    dependencies.budget = std::move(budget);
    dependencies.record = ignore;
    dependencies.prepare = [&controller, parameters = controller.sharedParameters()](const DirectDial& dial) {
        auto prepared = controller.dial(dial.endpoint, dial.acceptsPath, parameters);
        return Stage::Candidate{prepared.stream, prepared.start};
    };
    auto stage = Stage::create(std::move(dependencies));
    Race::Options options;
    options.record = ignore;
    auto race = Race::create({stage->attempt()}, [](const InternetRouteSelection&) {}, [] {}, options);
    auto started = Stopwatch::now();
    auto running = race->run();
    co_await std::move(running);
    Duration elapsed = Stopwatch::now() - started;
    race->close();
    co_return elapsed;
}

double median(std::vector<Duration> samples) {
    std::sort(samples.begin(), samples.end());
    auto middle = samples.size() / 2;
    return samples.size() % 2 ? samples[middle].count() : (samples[middle - 1].count() + samples[middle].count()) / 2;
}

int run(int rounds) {
    auto hostKey = crypto::P256PrivateKey::generate();
    PairingDevice hostDevice{UUID::random(), "Mac", PairingDevice::Kind::mac, hostKey.publicKey().uncompressed()};
    Controller controller(hostDevice);
    LoopbackHost host(hostKey, controller.key.publicKey().uncompressed());
    SilentPort firstSilent, secondSilent;

    // Dialling order puts the live candidate last.
    std::vector<DirectRouteCandidate> candidates{
        {publishedAddress, 50001}, {publishedAddress, 50002}, {publishedAddress, 50003}, {publishedAddress, 50000}};
    auto policy = loopbackPolicy({{50000, host.port()},
                                  {50001, firstSilent.port()},
                                  {50002, secondSilent.port()},
                                  {50003, refusingPort()}});

    asio::thread_pool pool(2);
    // The runtime's coroutines run on strands: a wake-up is posted and must
    // not resume a coroutine while it is still suspending.
    auto strand = asio::make_strand(pool.get_executor());
    auto measure = [&](asio::awaitable<Duration> work) {
        return asio::co_spawn(strand, std::move(work), asio::use_future).get();
    };
    // Each race has a budget of its own: the process's would refuse a fifth
    // dial of one route within a minute.
    std::vector<Duration> single, raced;
    for (int round = 0; round < warmUpRounds + rounds; ++round) {
        auto dialled = measure(timeSingleDial(controller, host.port()));
        auto budget = std::make_shared<DirectAttemptBudget>();
        auto won = measure(timeRace(controller, candidates, policy, std::move(budget)));
        if (round < warmUpRounds) continue;
        single.push_back(dialled);
        raced.push_back(won);
    }
    pool.join();

    double baseline = median(single), ours = median(raced), ratio = ours / baseline;
    std::printf("one peer TLS dial + hello, live candidate      median %7.2f ms\n", baseline);
    std::printf("route race, direct stage over 3 dead + 1 live  median %7.2f ms\n", ours);
    std::printf("ratio %.2f: %s the %.2f target (%d rounds each)\n", ratio, ratio <= targetRatio ? "meets" : "MISSES",
                targetRatio, rounds);
    return 0;
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    try {
        int rounds = argc > 1 ? std::stoi(argv[1]) : vantely::defaultRounds;
        if (rounds < 1 || rounds > 10000) throw std::invalid_argument("ROUNDS is 1 to 10000");
        return vantely::run(rounds);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "route_race_benchmark: %s\n", failure.what());
        return 1;
    }
}
