// A host's control connection met by the real service over TLS, from behind
// the lab's masquerading NAT: it registers, observes its sources through the
// service from each of its two local addresses, and its heartbeat advertises
// the NAT's public address, where the service saw every one of its sources.

#include <gtest/gtest.h>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"
#include "VantelyAccessClient/Routes/DirectRoutePublication.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

class HostControlLab : public ServiceLabSuite {
protected:
    /// host1's own address behind nat1, and a second one this suite gives it:
    /// with two IPv4 sources the address the service saw at registration does
    /// not tell the public address of each, so both are observed.
    static inline const std::string firstSource = "10.1.0.2";
    static inline const std::string secondSource = "10.1.0.3";
    /// The router's mapped port the host publishes.
    static constexpr std::uint16_t mappedPort = 50000;

    void SetUp() override {
        ServiceLabSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_EQ(runProcess({"ip", "-n", prefix_ + "-host1", "address", "add", secondSource + "/24", "dev", "eth0"})
                      .exitCode,
                  0);
    }

    void TearDown() override {
        if (!unavailable_)
            runProcess({"ip", "-n", prefix_ + "-host1", "address", "del", secondSource + "/24", "dev", "eth0"});
        ServiceLabSuite::TearDown();
    }
};

/// Closes the connection however the test leaves, so its thread can end.
struct ClosedAtEnd {
    std::shared_ptr<HostControlConnection> connection;
    ~ClosedAtEnd() { connection->close(); }
};

/// The service's direct offer for the host, once the host's heartbeat and its
/// source observations are both there (asked for as the paired controller).
std::optional<DirectRouteOffer> offerWithObservations(const ServiceTestClient& client, const ServicePairing& pairing) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        auto resolve = pairing.claimant.sign(
            serviceRendezvousRequest(pairing.route(), pairing.claimant.device, RendezvousRequest::Resolve{}));
        auto result = serviceRendezvous(client, resolve);
        if (const auto* direct = std::get_if<RendezvousResponse::Direct>(&result);
            direct && direct->value.sourceObservations)
            return direct->value;
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

TEST_F(HostControlLab, AHostBehindNATAdvertisesThePublicAddressItsSourcesAreObservedAt) {
    inNamespace("host1", [&] {
        awaitService();
        ServicePairing pairing(client_);
        pairing.pair();
        const UUID leaseID = UUID::random();
        auto open = pairing.owner.sign(
            serviceRendezvousRequest(pairing.route(), pairing.owner.device, RendezvousRequest::Open{leaseID}));
        const DirectRoutePublication publication({}, {mappedPort});
        const auto plans =
            DirectSourceDiscovery::plans(publication, {{firstSource, mappedPort}, {secondSource, mappedPort}});
        ASSERT_EQ(plans.size(), 2u);

        // Started here, so its sockets, path monitor and name lookups are host1's.
        PeerThread thread;
        HostControlOptions options;
        options.executor = thread.executor();
        options.serviceHostName = NetLab::serviceHostName;
        options.wallSeconds = runtime::wallSeconds;
        auto url = URL::parse("wss://" + NetLab::serviceHostName + serviceControlPath(pairing.route()));
        ASSERT_TRUE(url);
        auto connection = HostControlConnection::create(
            *url, open, pairing.owner.signer(), [plans] { return plans; }, nullptr,
            [publication](std::optional<std::string> observed) { return publication.candidates(observed); }, options);
        ClosedAtEnd closing{connection};
        auto running = runtime::spawn(thread.executor(), [connection]() -> runtime::asio::awaitable<void> {
            co_await connection->start();
            co_await connection->run([](RelayAllocation) -> runtime::asio::awaitable<void> { co_return; });
        });

        // The host's own round ends after the service recorded what it saw.
        for (int attempt = 0; attempt < 300 && connection->sourceObservationDiagnostics().size() < plans.size();
             ++attempt)
            std::this_thread::sleep_for(100ms);
        auto diagnostics = connection->sourceObservationDiagnostics();
        ASSERT_EQ(diagnostics.size(), plans.size());
        for (const auto& record : diagnostics) {
            EXPECT_TRUE(record.succeeded) << coding::canonicalJSON(record);
            EXPECT_EQ(record.addressFamily, 4);
        }
        auto offer = offerWithObservations(client_, pairing);
        ASSERT_TRUE(offer) << "the service never held both the heartbeat and the observations";
        const std::vector<DirectRouteCandidate> advertised = {{hostPublicAddress, mappedPort}};
        EXPECT_EQ(connection->observation(), std::optional(hostPublicAddress));
        EXPECT_EQ(connection->currentCandidates(), advertised);
        connection->close();
        awaitOn(thread.executor(), running.join());

        EXPECT_EQ(offer->observedAddress, hostPublicAddress);
        const auto& heartbeat = offer->presence.request;
        heartbeat.verify(pairing.owner.device.publicKey, pairing.owner.device.id);
        const auto& beat = std::get<RendezvousRequest::Heartbeat>(heartbeat.payload.operation);
        EXPECT_EQ(beat.leaseID, leaseID);
        EXPECT_EQ(beat.candidates, advertised);

        // Each source was seen at the NAT's address, vouching for the published port there.
        const auto now = runtime::wallSeconds();
        EXPECT_GE(offer->sourceObservations->size(), plans.size());
        for (const auto& observation : *offer->sourceObservations) {
            EXPECT_EQ(observation.address, hostPublicAddress);
            EXPECT_EQ(observation.candidates(pairing.route(), pairing.owner.device, leaseID, now), advertised);
        }
    });
}

}  // namespace
}  // namespace vantely::testing
