// The host's relay scope against the service stand-in on loopback: it holds
// the host's lease, turns the offers the service forwards into tunnels to a
// loopback echo standing in for the host's listener, refuses what it has no
// room or no member for, and gives back what it held when it closes. It
// outlives the service crashing, and takes what the service grants with its
// own clock a little off the service's. Where a test must see or repeat what
// passes on the control connection, or meet a proxy in front of the service,
// the scope reaches the service through tests/support/control_proxy.py.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/PrintingPeer.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// A loopback listener that echoes every connection, counting them and their ports.
class ScopeEchoListener {
public:
    ScopeEchoListener() {
        acceptNext();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~ScopeEchoListener() {
        context_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    std::vector<std::uint16_t> clientPorts() {
        std::lock_guard lock(mutex_);
        return clientPorts_;
    }

private:
    struct Connection {
        explicit Connection(boost::asio::ip::tcp::socket socket) : socket(std::move(socket)) {}
        boost::asio::ip::tcp::socket socket;
        std::array<std::uint8_t, 16384> data{};
    };

    void acceptNext() {
        acceptor_.async_accept([this](boost::system::error_code error, boost::asio::ip::tcp::socket socket) {
            if (error) return;
            boost::system::error_code ignored;
            const auto remote = socket.remote_endpoint(ignored);
            {
                std::lock_guard lock(mutex_);
                clientPorts_.push_back(remote.port());
            }
            echo(std::make_shared<Connection>(std::move(socket)));
            acceptNext();
        });
    }

    static void echo(std::shared_ptr<Connection> connection) {
        connection->socket.async_read_some(
            boost::asio::buffer(connection->data), [connection](boost::system::error_code error, std::size_t count) {
                if (error) return;
                boost::asio::async_write(connection->socket, boost::asio::buffer(connection->data, count),
                                         [connection](boost::system::error_code failed, std::size_t) {
                                             if (!failed) echo(connection);
                                         });
            });
    }

    boost::asio::io_context context_;
    boost::asio::ip::tcp::acceptor acceptor_{context_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
    const std::uint16_t port_ = acceptor_.local_endpoint().port();
    std::mutex mutex_;
    std::vector<std::uint16_t> clientPorts_;
    std::thread thread_;
};

using ScopeTunnelReport = std::pair<UUID, std::optional<std::uint16_t>>;

/// What the scope told its owner and sent to the service, from any thread.
struct ScopeServiceRecord {
    std::mutex mutex;
    std::vector<UUID> cancelled;
    std::vector<UUID> withdrawnLeases;
    std::vector<ScopeTunnelReport> tunnelReports;
    std::vector<std::pair<UUID, PeerCarriagePath>> paths;
    std::vector<RelayAllocation> verified;
    std::vector<RelayHostAvailability> availability;

    template <class Value>
    Value read(Value ScopeServiceRecord::*field) {
        std::lock_guard lock(mutex);
        return this->*field;
    }
};

/// 200 000 patterned bytes written to `client` come back exactly.
void expectEchoed(boost::asio::ip::tcp::socket& client) {
    Bytes sent(200'000);
    for (std::size_t index = 0; index < sent.size(); ++index) sent[index] = static_cast<std::uint8_t>(index * 13);
    boost::asio::write(client, boost::asio::buffer(sent));
    Bytes received(sent.size());
    boost::asio::read(client, boost::asio::buffer(received));
    EXPECT_EQ(received, sent);
}

class RelayHostScopeService : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        pairing_.pair();
    }

    void TearDown() override {
        if (route_) route_->close();
        if (scope_) scope_->close();
    }

    RendezvousTransport recordingTransport() {
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        if (proxy_) transport.hostControlURL = *URL::parse("ws://127.0.0.1:" + std::to_string(proxy_->port()) +
                                                           "/v3/control");
        transport.send = [send = transport.send, record = record_](SignedPairing<RendezvousRequest> request) {
            {
                std::lock_guard lock(record->mutex);
                const auto& operation = request.payload.operation;
                if (const auto* cancel = std::get_if<RendezvousRequest::Cancel>(&operation))
                    record->cancelled.push_back(cancel->sessionID);
                if (const auto* withdraw = std::get_if<RendezvousRequest::Withdraw>(&operation))
                    record->withdrawnLeases.push_back(withdraw->leaseID);
            }
            return send(std::move(request));
        };
        return transport;
    }

    /// The owner's scope on `route` (the paired one when absent) in front of the echo listener, started;
    /// `verify` has the owner's say.
    void startScope(RelayHostScope::Verify verify, std::optional<AccessRoute> route = std::nullopt) {
        RelayHostScope::Parts parts{
            .signer = pairing_.owner.signer(),
            .transport = recordingTransport(),
            .route = [route = route.value_or(pairing_.route())]() -> runtime::asio::awaitable<AccessRoute> {
                co_return route;
            },
            .port = [port = listener_.port()]() -> std::optional<std::uint16_t> { return port; },
            .verify = [record = record_, verify = std::move(verify)](RelayAllocation offer)
                -> runtime::asio::awaitable<void> {
                {
                    std::lock_guard lock(record->mutex);
                    record->verified.push_back(offer);
                }
                co_await verify(std::move(offer));
            },
            .onFailure = nullptr,
            .now = hostWallSeconds_,
            .availability = [record = record_](RelayHostAvailability availability) {
                std::lock_guard lock(record->mutex);
                record->availability.push_back(availability);
            },
            .tunnelObservation = [record = record_](const UUID& sessionID, std::optional<std::uint16_t> port) {
                std::lock_guard lock(record->mutex);
                record->tunnelReports.emplace_back(sessionID, port);
            },
            .pathObservation = [record = record_](const UUID& sessionID, const PeerCarriagePath& path) {
                std::lock_guard lock(record->mutex);
                record->paths.emplace_back(sessionID, path);
            },
            .testPolicy = nullptr};
        RelayHostScopeOptions options;
        // A lease the service ends is opened again after the shortest back-off.
        options.jitter = [] { return 0.5; };
        // Nothing published here changes with the network.
        options.control.pathWatch = [](std::function<void()>) { return std::function<void()>([] {}); };
        scope_ = RelayHostScope::create(std::move(parts), std::move(options));
        awaitOn(traversalExecutor(), scope_->start());
    }

    static runtime::asio::awaitable<void> admitEveryone(RelayAllocation) { co_return; }

    /// The control connection goes through the proxy, started with `flags`.
    void controlThroughProxy(std::vector<std::string> flags = {}) {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/control_proxy.py",
                                      service_.origin("ws")};
        argv.insert(argv.end(), flags.begin(), flags.end());
        proxy_ = std::make_unique<PrintingPeer>(directory_, "control-proxy", argv);
    }

    /// The owner's temporary share, published: the route a temporary host scope is on.
    AccessRoute temporaryRoute() {
        auto share = pairing_.owner.sign(TemporaryInvitation::make(UUID::random(), pairing_.owner.device,
                                                                   runtime::wallSeconds(), runtime::wallSeconds() + 600));
        TemporarySharingCommand publish{TemporarySharingCommand::Publish{share}};
        auto reply = postServiceCommand<TemporarySharingReply>(client_, "/v1/sharing", publish,
                                                               TemporarySharingReply::maximumMessageBytes);
        expectCase<TemporarySharingReply::Ok>(reply.value);
        return AccessRoute{AccessRoute::Temporary{share.payload.id, pairing_.owner.device.id}};
    }

    /// The claimant's relay route to the owner on `route`, started once the host is present there; its
    /// loopback endpoint.
    net::HostPortEndpoint startControllerRoute(const AccessRoute& route) {
        if (!hostPresent(route)) throw std::runtime_error("the service never published the host's presence");
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        RelayControllerRouteRequest request{route, pairing_.owner.device, pairing_.claimant.signer(),
                                            std::move(transport), runtime::wallSeconds(), nullptr,
                                            DirectNetworkPolicy{}, nullptr, UUID::random()};
        route_ = ServiceRelayControllerRoute::factory(controllerOptions_)(std::move(request));
        return awaitOn(traversalExecutor(), route_->start(false));
    }

    /// A controller's connect request; the session the service allocated.
    UUID connect() {
        auto request = pairing_.claimant.sign(serviceRendezvousRequest(pairing_.route(), pairing_.claimant.device,
                                                                       RendezvousRequest::Connect{UUID::random()}));
        return expectCase<RendezvousResponse::Allocation>(serviceRendezvous(client_, request)).value.sessionID;
    }

    /// `count` connect requests made together; their sessions. No controller
    /// joins them, so each tunnel gives up after the relay's join deadline:
    /// together they all reach the scope well within it.
    std::vector<UUID> connectTogether(std::size_t count) {
        std::vector<std::future<UUID>> connecting;
        for (std::size_t index = 0; index < count; ++index)
            connecting.push_back(std::async(std::launch::async, [this] { return connect(); }));
        std::vector<UUID> sessions;
        for (auto& session : connecting) sessions.push_back(session.get());
        return sessions;
    }

    /// The one session the scope cancelled once the offers overfilled its table, which is one of `sessions`.
    void expectOneOfCancelledAlone(const std::vector<UUID>& sessions) {
        ASSERT_TRUE(eventually([&] { return !record_->read(&ScopeServiceRecord::cancelled).empty(); }));
        const auto cancelled = record_->read(&ScopeServiceRecord::cancelled);
        ASSERT_EQ(cancelled.size(), 1u);
        EXPECT_NE(std::find(sessions.begin(), sessions.end(), cancelled.front()), sessions.end());
    }

    std::size_t verifiedCount() { return record_->read(&ScopeServiceRecord::verified).size(); }

    /// How often the scope reported `availability`.
    std::size_t reportsOf(RelayHostAvailability availability) {
        auto reports = record_->read(&ScopeServiceRecord::availability);
        return static_cast<std::size_t>(std::count(reports.begin(), reports.end(), availability));
    }

    /// Whether the service hands out the host's presence on `route` within 30 s:
    /// the scope's first heartbeat follows its start.
    bool hostPresent(const AccessRoute& route) {
        return eventually([&] {
            auto resolve = pairing_.claimant.sign(
                serviceRendezvousRequest(route, pairing_.claimant.device, RendezvousRequest::Resolve{}));
            try {
                return std::holds_alternative<RendezvousResponse::Direct>(serviceRendezvous(client_, resolve));
            } catch (const PairingFailure&) {
                return false;
            }
        });
    }

    /// A controller's route to the paired host reaches the listener through a
    /// new tunnel, byte for byte.
    void expectAControllerRouteCarriesExactly() {
        net::HostPortEndpoint endpoint = startControllerRoute(pairing_.route());
        boost::asio::io_context context;
        boost::asio::ip::tcp::socket client(context);
        client.connect({boost::asio::ip::make_address(endpoint.host), endpoint.port});
        expectEchoed(client);
    }

    TemporaryDirectory directory_;
    std::unique_ptr<PrintingPeer> proxy_;
    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    ScopeEchoListener listener_;
    std::shared_ptr<ScopeServiceRecord> record_ = std::make_shared<ScopeServiceRecord>();
    std::shared_ptr<RelayHostScope> scope_;
    std::shared_ptr<RelayControllerRoute> route_;
    /// The wall clocks of the host's scope and of the controller's route.
    std::function<std::int64_t()> hostWallSeconds_ = runtime::wallSeconds;
    ServiceRelayRouteOptions controllerOptions_;
};

TEST_F(RelayHostScopeService, AControllerRouteReachesTheListenerThroughTheScopesTunnelExactly) {
    startScope(admitEveryone);
    net::HostPortEndpoint endpoint = startControllerRoute(pairing_.route());
    const UUID sessionID = awaitOn(traversalExecutor(), route_->allocation()).sessionID;

    boost::asio::io_context context;
    boost::asio::ip::tcp::socket client(context);
    client.connect({boost::asio::ip::make_address(endpoint.host), endpoint.port});
    expectEchoed(client);

    ASSERT_EQ(listener_.clientPorts().size(), 1u);
    const std::uint16_t loopbackPort = listener_.clientPorts().front();
    route_->close();
    client.close();
    ASSERT_TRUE(eventually([&] { return record_->read(&ScopeServiceRecord::tunnelReports).size() >= 2; }));
    EXPECT_EQ(record_->read(&ScopeServiceRecord::tunnelReports),
              (std::vector<ScopeTunnelReport>{{sessionID, loopbackPort}, {sessionID, std::nullopt}}));
    auto paths = record_->read(&ScopeServiceRecord::paths);
    ASSERT_FALSE(paths.empty());
    EXPECT_TRUE(std::all_of(paths.begin(), paths.end(), [&](const auto& entry) { return entry.first == sessionID; }));
    EXPECT_EQ(paths.front().second, PeerCarriagePath{PeerCarriagePath::Relay{}});
}

TEST_F(RelayHostScopeService, ANinthOfferIsCancelledAloneAndClosingGivesBackTheLeaseAndEverySessionOnce) {
    startScope(admitEveryone);
    // Whichever offer the scope takes last finds the table full.
    std::vector<UUID> sessions = connectTogether(RelayHostScope::maximumTunnels + 1);
    expectOneOfCancelledAlone(sessions);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(verifiedCount(), sessions.size());
    EXPECT_TRUE(record_->read(&ScopeServiceRecord::withdrawnLeases).empty());

    scope_->close();
    scope_->close();
    ASSERT_TRUE(eventually([&] {
        return record_->read(&ScopeServiceRecord::cancelled).size() >= sessions.size() &&
               !record_->read(&ScopeServiceRecord::withdrawnLeases).empty();
    }));
    auto cancelled = record_->read(&ScopeServiceRecord::cancelled);
    std::sort(cancelled.begin(), cancelled.end());
    std::sort(sessions.begin(), sessions.end());
    EXPECT_EQ(cancelled, sessions);
    EXPECT_EQ(record_->read(&ScopeServiceRecord::withdrawnLeases).size(), 1u);
}

TEST_F(RelayHostScopeService, ARepeatedOfferOfALiveSessionIsRefusedWithoutCancellingIt) {
    controlThroughProxy({"--repeat-first-offer"});
    startScope(admitEveryone);
    net::HostPortEndpoint endpoint = startControllerRoute(pairing_.route());
    const UUID live = awaitOn(traversalExecutor(), route_->allocation()).sessionID;
    ASSERT_TRUE(eventually([&] { return verifiedCount() == 2; }));
    for (const auto& offer : record_->read(&ScopeServiceRecord::verified)) EXPECT_EQ(offer.sessionID, live);
    // The table fills up; the offer after that finds no room.
    std::vector<UUID> others = connectTogether(RelayHostScope::maximumTunnels);
    expectOneOfCancelledAlone(others);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(verifiedCount(), 2 + others.size());

    // The live session is still up at the service and its tunnel still runs.
    boost::asio::io_context context;
    boost::asio::ip::tcp::socket client(context);
    client.connect({boost::asio::ip::make_address(endpoint.host), endpoint.port});
    expectEchoed(client);
    // Nor did the refusal report the session's tunnel closed.
    auto reports = record_->read(&ScopeServiceRecord::tunnelReports);
    EXPECT_EQ(std::count(reports.begin(), reports.end(), ScopeTunnelReport{live, std::nullopt}), 0);
}

/// The session a reopened lease names, by route and by whether a tunnel was live.
struct ReopenedLeaseCase {
    const char* label;
    bool temporary;
    bool liveTunnel;
    bool namesTheSession;
};

class RelayHostScopeReopenedLease : public RelayHostScopeService,
                                    public ::testing::WithParamInterface<ReopenedLeaseCase> {};

TEST_P(RelayHostScopeReopenedLease, NamesTheLiveSessionOnlyForATemporaryHost) {
    const ReopenedLeaseCase& c = GetParam();
    const AccessRoute route = c.temporary ? temporaryRoute() : pairing_.route();
    controlThroughProxy();
    startScope(admitEveryone, route);
    std::string first = proxy_->awaitLine("open ");
    EXPECT_EQ(first.substr(first.rfind(' ') + 1), "none");
    std::optional<UUID> live;
    if (c.liveTunnel) {
        startControllerRoute(route);
        RelayAllocation allocation = awaitOn(traversalExecutor(), route_->allocation());
        // Only a session with the relay's carrier epochs is carried across a new lease.
        ASSERT_EQ(allocation.carrierVersion, std::optional<std::int64_t>(1));
        live = allocation.sessionID;
    }

    // The service ends the lease: the scope opens a fresh one.
    const auto leaseID = UUID::parse(first.substr(5, first.rfind(' ') - 5));
    ASSERT_TRUE(leaseID.has_value()) << first;
    auto withdraw = pairing_.owner.sign(
        serviceRendezvousRequest(route, pairing_.owner.device, RendezvousRequest::Withdraw{*leaseID}));
    expectCase<RendezvousResponse::Ok>(serviceRendezvous(client_, withdraw));
    std::string reopened = proxy_->awaitLine("open ", 1);
    EXPECT_EQ(reopened.substr(reopened.rfind(' ') + 1), c.namesTheSession ? live->uppercaseText() : "none");
}

INSTANTIATE_TEST_SUITE_P(
    Routes, RelayHostScopeReopenedLease,
    ::testing::Values(ReopenedLeaseCase{"TemporaryWithALiveTunnel", true, true, true},
                      ReopenedLeaseCase{"TemporaryWithoutATunnel", true, false, false},
                      ReopenedLeaseCase{"PairedWithALiveTunnel", false, true, false}),
    [](const ::testing::TestParamInfo<ReopenedLeaseCase>& info) { return std::string(info.param.label); });

TEST_F(RelayHostScopeService, ANonMembersOfferIsRefusedBeforeAnyJoinOrLoopbackConnection) {
    startScope([](RelayAllocation) -> runtime::asio::awaitable<void> {
        throw PairingFailure(PairingError::unauthorized);
        co_return;
    });
    const UUID sessionID = connect();
    ASSERT_TRUE(eventually([&] { return verifiedCount() == 1; }));
    const RelayAllocation offer = record_->read(&ScopeServiceRecord::verified).front();
    EXPECT_EQ(offer.sessionID, sessionID);
    // The next offer is handled only after the refusal: once it is asked about, the first is settled.
    connect();
    ASSERT_TRUE(eventually([&] { return verifiedCount() == 2; }));
    EXPECT_TRUE(listener_.clientPorts().empty());
    EXPECT_TRUE(record_->read(&ScopeServiceRecord::tunnelReports).empty());
    // The host's place in the session is still free: the scope never joined it.
    EXPECT_NO_THROW(ServiceRelaySide joined(client_, offer, pairing_.owner));
}

/// How the scope reaches the service's control channel while the service is away.
struct ServiceCrashCase {
    const char* label;
    bool throughProxy;
};

class RelayHostScopeServiceCrash : public RelayHostScopeService,
                                   public ::testing::WithParamInterface<ServiceCrashCase> {};

// The service is killed under a running scope and started again on its port
// and state: the lease is lost, not the host's standing. Through a proxy the
// scope meets refused upgrades (502) meanwhile, directly refused connections.
TEST_P(RelayHostScopeServiceCrash, TheScopeRegistersAgainOnceTheKilledServiceIsBackAndCarriesTheNextSession) {
    if (GetParam().throughProxy) controlThroughProxy();
    startScope(admitEveryone);
    ASSERT_EQ(reportsOf(RelayHostAvailability::standingBy), 1u);

    EXPECT_EQ(service_.crash(), 128 + SIGKILL);
    ASSERT_TRUE(eventually([&] { return reportsOf(RelayHostAvailability::connecting) >= 2; }));
    if (GetParam().throughProxy) proxy_->awaitLine("refused 502");
    service_.restart({});
    ASSERT_TRUE(service_.answers());

    ASSERT_TRUE(eventually([&] {
        return reportsOf(RelayHostAvailability::standingBy) >= 2 || reportsOf(RelayHostAvailability::unavailable) > 0;
    }));
    ASSERT_EQ(reportsOf(RelayHostAvailability::unavailable), 0u) << "the scope gave up";
    // The host is present again: a controller's session reaches its listener.
    expectAControllerRouteCarriesExactly();
}

INSTANTIATE_TEST_SUITE_P(Paths, RelayHostScopeServiceCrash,
                         ::testing::Values(ServiceCrashCase{"Direct", false}, ServiceCrashCase{"ThroughAProxy", true}),
                         [](const ::testing::TestParamInfo<ServiceCrashCase>& info) {
                             return std::string(info.param.label);
                         });

/// How far the host's and the controller's wall clocks are off the service's.
struct ScopeClockSkewCase {
    const char* label;
    std::int64_t host;
    std::int64_t controller;
};

class RelayHostScopeClockSkew : public RelayHostScopeService, public ::testing::WithParamInterface<ScopeClockSkewCase> {
protected:
    static std::function<std::int64_t()> skewed(std::int64_t seconds) {
        return [seconds] { return runtime::wallSeconds() + seconds; };
    }
};

// Each end checks what the service grants (the lease in `ready`, the host's
// offer, the controller's allocation and the presence in it) against its own
// clock: a clock a little off the service's still takes them.
TEST_P(RelayHostScopeClockSkew, TheLeaseTheOfferTheAllocationAndThePresenceHold) {
    hostWallSeconds_ = skewed(GetParam().host);
    controllerOptions_.wallSeconds = skewed(GetParam().controller);
    startScope(admitEveryone);
    expectAControllerRouteCarriesExactly();
    EXPECT_EQ(verifiedCount(), 1u);
    EXPECT_EQ(reportsOf(RelayHostAvailability::unavailable), 0u);
}

INSTANTIATE_TEST_SUITE_P(Clocks, RelayHostScopeClockSkew,
                         ::testing::Values(ScopeClockSkewCase{"BothBehind", -2, -2},
                                           ScopeClockSkewCase{"BothAhead", 2, 2},
                                           ScopeClockSkewCase{"HostAheadControllerBehind", 2, -2},
                                           ScopeClockSkewCase{"HostBehindControllerAhead", -2, 2}),
                         [](const ::testing::TestParamInfo<ScopeClockSkewCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace vantely::testing
