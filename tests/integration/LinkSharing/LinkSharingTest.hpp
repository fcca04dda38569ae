#pragma once

// The application's link controller over the real temporary sharing runtime,
// with a guest in the same process: the host route is the local-network
// route held to loopback (TLS 1.3), the sharing service is the stand-in on a
// loopback port, and the Screen Sharing server is the consent server in
// front of a real Xvnc.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestCoordinator.hpp"
#include "VantelyAccessClient/LocalNetwork/TemporarySharingTransport.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingRuntime.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/integration/ConsentServer.hpp"
#include "tests/integration/LinkSharing/LinkSnapshotLog.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/XvncServer.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::testing {

/// The controller, its runtime and the service; no Screen Sharing server.
class LinkSharingTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (!controller) return;
        loop.run(controller->shutdown());
        events.cancel();
        loop.run(events.join());
        log.reset();
        controller.reset();
        runtime.reset();
    }

    /// Makes the runtime and the controller as the application does, loads
    /// the identity, follows the snapshots and runs the runtime's events.
    void startController(NativeScreenSharingConnector native, bool networkingQualified) {
        ASSERT_TRUE(service.answers()) << "the service stand-in listens";
        TemporarySharingServices services{host.signer(), serviceTransport(), hostNetworking(networkingQualified),
                                          std::move(native), HostAccessClock::live(), [] { return false; }};
        runtime = TemporarySharingRuntime::make(loop.executor(), std::move(services), true);
        controller = LinkController::make(loop.executor(), identityClient(), runtime->runtimeClient(),
                                          LinkFeatureFlags{}, LinkClock::live());
        loop.run(controller->loadIdentity());
        log.emplace(loop, controller);
        events = runtime::spawn(loop.executor(), controller->runEvents());
    }

    TemporarySharingTransport serviceTransport() {
        return TemporarySharingTransport::live(*URL::parse(service.origin("http")), true, loop.executor());
    }

    /// What the service says of the invitation: "none" while it is out, else its refusal.
    std::string serviceInspection(const UUID& invitationID) {
        TemporarySharingTransport transport = serviceTransport();
        return failureOf([&] { loop.run(transport.send({TemporarySharingCommand::Inspect{invitationID}})); });
    }

    runtime::testing::TestLoop loop;
    TemporaryDirectory directory;
    LoopbackServiceStandIn service;
    TestDevice host = TestDevice::make("Sharing Mac");
    /// The port of the host route's listener, once a share is out.
    std::shared_ptr<std::atomic<std::uint16_t>> hostPort = std::make_shared<std::atomic<std::uint16_t>>(0);
    std::shared_ptr<TemporarySharingRuntime> runtime;
    std::shared_ptr<LinkController> controller;
    std::optional<LinkSnapshotLog> log;
    runtime::Task<void> events;

private:
    /// The identity store's answer: the host device's signing key.
    LinkIdentityClient identityClient() const {
        Bytes digest = crypto::sha256(host.device.publicKey);
        std::string fingerprint = hexEncode(digest);
        std::transform(fingerprint.begin(), fingerprint.end(), fingerprint.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        const LinkDeviceIdentity identity{host.device.id, host.device.publicKey, fingerprint};
        return {[identity] { return storedIdentity(identity); }, [identity] { return identityOnly(identity); }};
    }
    // Coroutines of their own, so the identity lives in their frames.
    static runtime::asio::awaitable<std::optional<LinkDeviceIdentity>> storedIdentity(LinkDeviceIdentity identity) {
        co_return identity;
    }
    static runtime::asio::awaitable<LinkDeviceIdentity> identityOnly(LinkDeviceIdentity identity) { co_return identity; }

    /// Starts the route, then tells the guest where it listens; a weak hold
    /// leaves the route the listener's only owner.
    static runtime::asio::awaitable<void> startRecordingPort(std::function<runtime::asio::awaitable<void>()> start,
                                                             std::weak_ptr<PeerTLSListener> listener,
                                                             std::shared_ptr<std::atomic<std::uint16_t>> port) {
        co_await start();
        if (auto bound = listener.lock(); bound && bound->boundPort()) port->store(*bound->boundPort());
    }

    /// The local-network host route held to loopback, as the guest-access tests prepare it.
    TemporarySharingNetworking hostNetworking(bool qualified) const {
        auto prepareHost = [tls = PeerTLSIdentity(host.key), port = hostPort](const TemporaryHostRouteRequest& request) {
            TemporaryLANNetworking::HostPreparation preparation = TemporaryLANNetworking::prepareHost(
                request, PeerTLSListener::PortRange{49152, 65535},
                [tls]() -> runtime::asio::awaitable<PeerTLSIdentity> { co_return tls; }, true, [] { return true; },
                [](const std::shared_ptr<PeerTLSConnection>&) {});
            preparation.route.start = [start = preparation.route.start,
                                       listener = std::weak_ptr(preparation.listener), port] {
                return startRecordingPort(start, listener, port);
            };
            return preparation.route;
        };
        return {qualified, prepareHost, nullptr};
    }
};

/// With the consent server in front of Xvnc, and a guest device.
class LinkSharingXvncTest : public LinkSharingTest {
protected:
    void SetUp() override {
        if (auto reason = startXvnc(vnc, vncPort, directory)) GTEST_SKIP() << *reason;
    }
    void TearDown() override {
        if (guest) loop.run(guest->cancel());
        LinkSharingTest::TearDown();
    }

    /// The consent server (with `options`) in front of Xvnc, the controller and the guest.
    void startSharing(std::vector<std::string> options = {}) {
        options.insert(options.end(), {"--vnc", "127.0.0.1:" + std::to_string(vncPort)});
        consent.emplace(directory, std::move(options));
        startSharingThrough(loopbackScreenSharing(loop.executor(), consent->port()));
    }

    /// The controller with its runtime reaching the Screen Sharing server through `native`, and the guest.
    void startSharingThrough(NativeScreenSharingConnector native) {
        ASSERT_NO_FATAL_FAILURE(startController(std::move(native), true));
        guest.emplace("Guest iPad", PairingDevice::Kind::iPad, guestNetworking(), HostAccessClock::live(),
                      loop.executor());
    }

    /// Starts a share through the controller; its request once the invitation is out.
    std::optional<UUID> startShare() {
        loop.run(controller->startTemporary());
        auto settled = log->waitFor(
            [](const LinkSnapshot& snapshot) {
                const std::string name = shareCaseName(snapshot.temporaryShare);
                return name == "inviting" || name == "failed";
            },
            "an invitation out or a failed start");
        if (!settled || !settled->temporaryShare.requestID()) {
            ADD_FAILURE() << "the share did not start; it went " << log->roadText();
            return std::nullopt;
        }
        return settled->temporaryShare.requestID();
    }

    /// The guest stages the link the controller hands out for `requestID` and prepares its route.
    TemporaryGuestRoute prepareGuest(const UUID& requestID) {
        std::optional<URL> link = loop.run(controller->invitationURL(requestID));
        if (!link) throw std::runtime_error("the controller hands out no link");
        PairingPreview preview = loop.run(guest->stage(*link));
        return loop.run(guest->prepare(preview.id));
    }
    GatewayByteStream connectGuest(const TemporaryGuestRoute& route) {
        return loop.run(guest->connect(route.id, route.invitationID, route.hostID));
    }

    /// The next idle share whose release is complete.
    std::optional<LinkSnapshot> waitForRelease() {
        return log->waitFor(
            [](const LinkSnapshot& snapshot) {
                return shareCaseName(snapshot.temporaryShare) == "idle" && snapshot.cleanup == LinkCleanupState::complete;
            },
            "an idle share, released");
    }

    std::uint16_t vncPort = unusedLoopbackPort();
    std::optional<XvncServer> vnc;
    std::optional<ConsentServer> consent;
    std::optional<TemporaryGuestCoordinator> guest;

private:
    TemporarySharingNetworking guestNetworking() const {
        return {true, nullptr, [port = hostPort](const TemporaryGuestRouteRequest& request) {
                    return TemporaryLANNetworking::prepareGuest(request, net::HostPortEndpoint{"127.0.0.1", port->load()});
                }};
    }
};

}  // namespace vantely::testing
