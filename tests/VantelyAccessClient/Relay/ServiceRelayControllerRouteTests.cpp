// A controller's relay route before and around its carriage: one connect per
// route, the checks of the allocation it gets, its 20 s limit, and which
// closes give the session back to the service.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Relay/RelayAllocationRequest.hpp"
#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "tests/VantelyAccessClient/Relay/HostControlConnectionTesting.hpp"
#include "tests/VantelyAccessClient/Relay/RelayRouteTesting.hpp"
#include "tests/support/Await.hpp"

namespace vantely {
namespace {

using testing::awaitOn;
using testing::failureOf;
using testing::ScriptedRendezvous;
using Connect = RendezvousRequest::Connect;
using Cancel = RendezvousRequest::Cancel;

/// A loopback relay base where nothing listens: every join there fails.
URL unreachableRelay() {
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return *URL::parse("ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/v3/relay");
}

class ServiceRelayControllerRouteTest : public ::testing::Test {
protected:
    std::shared_ptr<ServiceRelayControllerRoute> routeOver(const ScriptedRendezvous& rendezvous) {
        return ServiceRelayControllerRoute::create(parties_.request(rendezvous.transport(relay_)),
                                                   parties_.options(thread_.executor(), clock_.clock()));
    }

    std::string allocationFailure(const std::shared_ptr<ServiceRelayControllerRoute>& route) {
        return failureOf([&] { awaitOn(thread_.executor(), route->allocation()); });
    }

    std::string startFailure(const std::shared_ptr<ServiceRelayControllerRoute>& route, bool carriageOnly) {
        return failureOf([&] { awaitOn(thread_.executor(), route->start(carriageOnly)); });
    }

    testing::RelayRouteParties parties_;
    URL relay_ = unreachableRelay();
    testing::PeerThread thread_;
    runtime::VirtualClock clock_;
};

TEST_F(ServiceRelayControllerRouteTest, ConcurrentCallersShareOneConnectAndItsAllocation) {
    ScriptedRendezvous rendezvous(parties_.granting());
    rendezvous.hold();
    auto route = routeOver(rendezvous);
    auto first = runtime::spawn(thread_.executor(), route->allocation());
    auto second = runtime::spawn(thread_.executor(), route->allocation());
    rendezvous.awaitCount<Connect>(1);
    rendezvous.release();
    auto one = awaitOn(thread_.executor(), first.value());
    auto other = awaitOn(thread_.executor(), second.value());
    EXPECT_EQ(one.sessionID, route->sessionID());
    EXPECT_EQ(PairingCrypto::digest(one.request.payload), PairingCrypto::digest(other.request.payload));
    // A later caller gets the same allocation without asking again.
    EXPECT_EQ(awaitOn(thread_.executor(), route->allocation()).sessionID, one.sessionID);
    EXPECT_EQ(rendezvous.count<Connect>(), 1u);
    EXPECT_EQ(rendezvous.count<Cancel>(), 0u);
}

TEST_F(ServiceRelayControllerRouteTest, TheRouteSignsItsConnectForItsOwnSessionAndHost) {
    ScriptedRendezvous rendezvous(parties_.granting());
    auto route = routeOver(rendezvous);
    awaitOn(thread_.executor(), route->allocation());
    auto connect = rendezvous.sent().at(0);
    EXPECT_TRUE(connect.isSignedBy(parties_.controller.device.publicKey, parties_.controller.device.id));
    EXPECT_EQ(connect.payload.route, parties_.route);
    EXPECT_EQ(std::get<Connect>(connect.payload.operation).sessionID, route->sessionID());
    EXPECT_EQ(connect.payload.issuedAt, testing::RelayRouteParties::now);
    EXPECT_EQ(connect.payload.carrierVersion, std::nullopt);
}

TEST_F(ServiceRelayControllerRouteTest, AnAllocationMustAnswerWhatWasAskedWithinItsBounds) {
    using Change = std::function<void(RelayAllocation&)>;
    constexpr std::int64_t now = testing::RelayRouteParties::now;
    struct Case {
        const char* name;
        Change change;
        const char* failure;
    };
    const Case cases[] = {
        {"allocation ends 60 s on", [](auto& a) { a.expiresAt = now + 60; }, "nothing"},
        {"allocation ends 61 s on", [](auto& a) { a.expiresAt = now + 61; }, "PairingError.invalidProof"},
        {"presence ends 90 s on", [](auto& a) { a.presence.expiresAt = now + 90; }, "nothing"},
        {"presence ends 91 s on", [](auto& a) { a.presence.expiresAt = now + 91; }, "PairingError.invalidProof"},
        {"relay shard 16", [](auto& a) { a.relayShard = 16; }, "PairingError.invalidProof"},
        {"shard of another index", [](auto& a) { a.relayShard = (a.relayShard + 4) % 16; },
         "PairingError.invalidProof"},
        {"echo with another nonce", [](auto& a) { a.request.payload.nonce = UUID::random(); },
         "PairingError.invalidProof"},
        {"echo issued a second later", [](auto& a) { a.request.payload.issuedAt += 1; }, "PairingError.invalidProof"},
        {"host role", [](auto& a) { a.role = RelayRole::host; }, "PairingError.invalidProof"},
        {"another session", [](auto& a) { a.sessionID = UUID::random(); }, "PairingError.invalidProof"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRendezvous rendezvous(parties_.granting(c.change));
        EXPECT_EQ(allocationFailure(routeOver(rendezvous)), c.failure);
    }
}

TEST_F(ServiceRelayControllerRouteTest, OnlyAnAllocationAnswersAConnect) {
    auto connect = parties_.controller.sign(RendezvousRequest{parties_.route, parties_.controller.device,
                                                              Connect{UUID::random()}, testing::RelayRouteParties::now,
                                                              UUID::random(), std::nullopt, std::nullopt});
    auto granted = parties_.allocationFor(connect);
    const std::pair<const char*, RendezvousResponse::Result> results[] = {
        {"ok", RendezvousResponse::Ok{}},
        {"direct offer", RendezvousResponse::Direct{}},
    };
    for (const auto& [name, result] : results) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failureOf([&, &result = result] {
                      acceptedRelayAllocation(result, connect, parties_.host.device, testing::RelayRouteParties::now);
                  }),
                  "PairingError.invalidProof");
    }
    EXPECT_EQ(failureOf([&] {
                  acceptedRelayAllocation(RendezvousResponse::Allocation{granted}, connect, parties_.host.device,
                                          testing::RelayRouteParties::now);
              }),
              "nothing");
}

TEST_F(ServiceRelayControllerRouteTest, NoAllocationWithinTwentySecondsClosesTheRouteAndWithdraws) {
    ScriptedRendezvous rendezvous(parties_.granting());
    rendezvous.hold();
    auto route = routeOver(rendezvous);
    auto waiting = runtime::spawn(thread_.executor(), route->allocation());
    rendezvous.awaitCount<Connect>(1);
    while (clock_.sleeperCount() != 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    clock_.advance(RelayChannelTimings::allocationLimit - std::chrono::seconds(1));
    EXPECT_FALSE(waiting.isFinished());
    clock_.advance(std::chrono::seconds(1));
    EXPECT_EQ(failureOf([&] { awaitOn(thread_.executor(), waiting.value()); }), "PeerTLSError.timedOut");
    // The connect was sent, so the cancel goes out.
    rendezvous.awaitCount<Cancel>(1);
    rendezvous.release();
    EXPECT_EQ(allocationFailure(route), "PeerTLSError.closed");
    EXPECT_EQ(startFailure(route, true), "PeerTLSError.closed");
    EXPECT_EQ(rendezvous.count<Connect>(), 1u);
}

TEST_F(ServiceRelayControllerRouteTest, ClosingBeforeAnyAllocationSendsNothing) {
    ScriptedRendezvous rendezvous(parties_.granting());
    auto route = routeOver(rendezvous);
    route->close();
    EXPECT_EQ(allocationFailure(route), "PeerTLSError.closed");
    EXPECT_EQ(startFailure(route, false), "PeerTLSError.closed");
    EXPECT_EQ(route->observeCarriagePath([](const PeerCarriagePath&) {}), std::nullopt);
    route.reset();
    EXPECT_TRUE(rendezvous.sent().empty());
}

TEST_F(ServiceRelayControllerRouteTest, ClosingTwiceAndDroppingTheRouteWithdrawOnce) {
    ScriptedRendezvous rendezvous(parties_.granting());
    auto route = routeOver(rendezvous);
    auto allocation = awaitOn(thread_.executor(), route->allocation());
    route->close();
    route->close();
    route.reset();
    rendezvous.awaitCount<Cancel>(1);
    auto cancel = rendezvous.sent().back();
    EXPECT_EQ(std::get<Cancel>(cancel.payload.operation).sessionID, allocation.sessionID);
    EXPECT_EQ(cancel.payload.route, parties_.route);
    EXPECT_TRUE(cancel.isSignedBy(parties_.controller.device.publicKey, parties_.controller.device.id));
    EXPECT_EQ(rendezvous.count<Cancel>(), 1u);
}

TEST_F(ServiceRelayControllerRouteTest, AFailedStartClosesWhatItsFlagSays) {
    struct Case {
        bool carriageOnly;
        std::size_t cancelsBeforeClose;
    };
    for (const auto& c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.carriageOnly ? "carriage only" : "whole route");
        ScriptedRendezvous rendezvous(parties_.granting());
        auto route = routeOver(rendezvous);
        // The relay refuses the connection: the join fails after the allocation.
        EXPECT_ANY_THROW(awaitOn(thread_.executor(), route->start(c.carriageOnly)));
        if (c.cancelsBeforeClose) rendezvous.awaitCount<Cancel>(1);
        EXPECT_EQ(rendezvous.count<Cancel>(), c.cancelsBeforeClose);
        EXPECT_EQ(route->observeCarriagePath([](const PeerCarriagePath&) {}), std::nullopt);
        EXPECT_EQ(startFailure(route, true), "PeerTLSError.closed");
        // A carriage-only failure keeps the allocation and the cancel for the later close.
        EXPECT_EQ(allocationFailure(route), c.carriageOnly ? "nothing" : "PeerTLSError.closed");
        route->close();
        rendezvous.awaitCount<Cancel>(1);
        EXPECT_EQ(rendezvous.count<Cancel>(), 1u);
        EXPECT_EQ(rendezvous.count<Connect>(), 1u);
    }
}

TEST_F(ServiceRelayControllerRouteTest, ACancelledStartClosesWhatItsFlagSays) {
    for (bool carriageOnly : {true, false}) {
        SCOPED_TRACE(carriageOnly ? "carriage only" : "whole route");
        ScriptedRendezvous rendezvous(parties_.granting());
        rendezvous.hold();
        auto route = routeOver(rendezvous);
        // As route racing does with the road it no longer needs.
        auto starting = runtime::spawn(thread_.executor(), route->start(carriageOnly));
        rendezvous.awaitCount<Connect>(1);
        starting.cancel();
        EXPECT_EQ(failureOf([&] { awaitOn(thread_.executor(), starting.value()); }), "cancelled");
        EXPECT_EQ(route->observeCarriagePath([](const PeerCarriagePath&) {}), std::nullopt);
        if (carriageOnly) {
            // The allocation goes on, and the session is given back only by the later close.
            EXPECT_EQ(rendezvous.count<Cancel>(), 0u);
            rendezvous.release();
            EXPECT_EQ(allocationFailure(route), "nothing");
            route->close();
        } else {
            EXPECT_EQ(allocationFailure(route), "PeerTLSError.closed");
        }
        rendezvous.awaitCount<Cancel>(1);
        EXPECT_EQ(rendezvous.count<Cancel>(), 1u);
    }
}

TEST_F(ServiceRelayControllerRouteTest, AStartAfterCloseCarriageIsRefusedAndKeepsTheCancel) {
    ScriptedRendezvous rendezvous(parties_.granting());
    auto route = routeOver(rendezvous);
    awaitOn(thread_.executor(), route->allocation());
    route->closeCarriage();
    EXPECT_EQ(startFailure(route, true), "PeerTLSError.closed");
    EXPECT_EQ(rendezvous.count<Cancel>(), 0u);
    EXPECT_EQ(allocationFailure(route), "nothing");
    route->close();
    rendezvous.awaitCount<Cancel>(1);
}

}  // namespace
}  // namespace vantely
