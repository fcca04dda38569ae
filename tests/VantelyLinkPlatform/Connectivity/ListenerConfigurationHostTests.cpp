/*
 * Checks how membership in a verified device group decides the route a Mac is published under and
 * whose relay offers it accepts, and how a temporary host gets by without such a group.
 * MembershipGroup builds and verifies one group, then wraps it with a chosen device as the two
 * loaders a PairedHostMembership is made from. The table tests run the membership coroutines to
 * their end and compare either the result or the pairing error's name, which outcomeOf turns into
 * a string. The last two tests cover the temporary host, whose relay check asks for no proof and
 * whose route is examined without being started.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyLinkPlatform/Connectivity/PairedHostMembership.hpp"
#include "VantelyLinkPlatform/Connectivity/TemporaryHostRouteFactory.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ListenerConfigurationTesting.hpp"

namespace vantely::testing {
namespace {

/// A group with its administrator, a second Mac and a phone, and a stranger.
struct MembershipGroup {
    MembershipGroup() {
        // Both admissions go in before verify(), because `verified` is computed once from the
        // bundle as it stands then. The stranger is left out on purpose, so its device is valid
        // but unknown to the group.
        builder.append(builder.administrator, builder.admission(otherMac.device));
        builder.append(builder.administrator, builder.admission(phone.device));
        verified = builder.bundle.verify();
    }

    PairedHostMembership membershipOf(const PairingDevice& device) const {
        // The loaders capture copies, so the membership depends neither on this object nor on the
        // `device` reference after it is returned.
        return {[group = verified]() -> runtime::asio::awaitable<VerifiedDeviceGroup> { co_return group; },
                [device]() -> runtime::asio::awaitable<PairingDevice> { co_return device; }};
    }

    GroupBuilder builder;
    TestDevice otherMac = TestDevice::make("Other Mac");
    TestDevice phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
    TestDevice stranger = TestDevice::make("Stranger's Mac");
    VerifiedDeviceGroup verified;
};

// The id and the other fields stay as they were, so a check that compared ids alone would still
// take the result for the member.
PairingDevice withAnotherKey(PairingDevice device) {
    device.publicKey = crypto::P256PrivateKey::generate().publicKey().uncompressed();
    return device;
}

/// "ok" or the pairing error's case name.
template <class Work>
std::string outcomeOf(Work work) {
    // A failure of another type is not caught here and reaches the test framework, so it cannot
    // pass for an expected outcome.
    try {
        work();
        return "ok";
    } catch (const PairingFailure& failure) {
        return std::string(caseName(failure.code()));
    }
}

TEST(ListenerConfigurationHost, ThisMacIsPublishedUnderItsHostIdentityInTheGroup) {
    MembershipGroup group;
    const UUID groupID = group.verified.id;
    struct Case {
        const char* label;
        PairingDevice device;
        std::optional<UUID> hostID;
    };
    // The administrator is published under the group's host id rather than its own device id,
    // while another admitted Mac uses its own. An empty hostID means the route must be refused: a
    // phone is a member but no host, and a matching id does not help when the key differs.
    const Case cases[] = {
        {"the administrator: the group's host id", group.builder.administrator.device, group.builder.hostID},
        {"another Mac: its own id", group.otherMac.device, group.otherMac.device.id},
        {"the administrator's id with another key", withAnotherKey(group.builder.administrator.device), std::nullopt},
        {"a phone member", group.phone.device, std::nullopt},
        {"not a member", group.stranger.device, std::nullopt},
    };
    for (const auto& c : cases) {
        std::optional<AccessRoute> route;
        auto outcome = outcomeOf([&] { route = runToEnd(PairedHostMembership::route(group.membershipOf(c.device))); });
        if (!c.hostID) {
            EXPECT_EQ(outcome, "unauthorized") << c.label;
            continue;
        }
        // This has to be an ASSERT: `route` stays empty when the work throws, and the next line
        // dereferences it.
        ASSERT_EQ(outcome, "ok") << c.label;
        EXPECT_EQ(*route, (AccessRoute{AccessRoute::Paired{groupID, *c.hostID}})) << c.label;
    }
}

TEST(ListenerConfigurationHost, RelayOffersComeOnlyFromDevicesTheGroupAuthorizesForThisMac) {
    MembershipGroup group;
    struct Case {
        const char* label;
        PairingDevice host;
        PairingDevice controller;
        const char* expected;
    };
    const Case cases[] = {
        {"a phone member, to the administrator", group.builder.administrator.device, group.phone.device, "ok"},
        {"a phone member, to another Mac", group.otherMac.device, group.phone.device, "ok"},
        {"a stranger", group.builder.administrator.device, group.stranger.device, "unauthorized"},
        {"a member's id with another key", group.otherMac.device, withAnotherKey(group.phone.device), "unauthorized"},
    };
    for (const auto& c : cases) {
        RelayAllocation allocation;
        // The controller is the one field filled in. The rest of the allocation keeps its
        // defaults, and the member cases still expect "ok", so the verdict turns on the
        // controller's id and key as the group knows them.
        allocation.request.payload.device = c.controller;
        EXPECT_EQ(outcomeOf([&] { runToEnd(PairedHostMembership::verify(group.membershipOf(c.host), allocation)); }),
                  c.expected)
            << c.label;
    }
}

TEST(ListenerConfigurationHost, TheEnrolledGroupIsTheStoredOwnerBundleReplayed) {
    MembershipGroup group;
    auto persistenceOf = [](std::optional<GroupBundle> owner) {
        // The owner loader is the one callback given; the other three are null, so replaying the
        // group has to work from the owner bundle alone.
        return PairingPersistence(
            [owner]() -> runtime::asio::awaitable<std::optional<GroupBundle>> { co_return owner; }, nullptr, nullptr,
            nullptr);
    };
    auto enrolled = PairedHostMembership::enrolledGroup(persistenceOf(group.builder.bundle));
    EXPECT_EQ(runToEnd(enrolled()), group.verified);
    // Building the loader for a missing bundle happens outside outcomeOf and so must not throw.
    // The refusal is expected when the returned callable is run.
    auto none = PairedHostMembership::enrolledGroup(persistenceOf(std::nullopt));
    EXPECT_EQ(outcomeOf([&] { runToEnd(none()); }), "unauthorized");
}

TEST(ListenerConfigurationHost, TheTemporaryStandbyTakesAnAllocationWithoutProof) {
    // An allocation with no device filled in passes here, whereas the group's check above refuses
    // a controller it does not know.
    EXPECT_EQ(outcomeOf([] { runToEnd(temporaryHostRelayCheck()(RelayAllocation{})); }), "ok");
}

TEST(ListenerConfigurationHost, ATemporaryHostRouteIsARelayRouteWhoseStopStaysPending) {
    TemporaryHostFixture fixture;
    // Stopping must give the same answer whether or not admission was closed before. Each pass
    // builds its own route, while the fixture and its catalog are shared.
    for (bool closedFirst : {false, true}) {
        auto [route, adapter] = makeTemporaryHostRoute(fixture.request(), ListenerPortPolicy{MappingClientRole::app},
                                                       fixture.identities, fixture.environment());
        EXPECT_EQ(route.route, TemporarySharingRoute::relay);
        EXPECT_TRUE(adapter.boundSockets().empty());
        if (closedFirst) route.closeAdmission();
        // The route was not started, so it has no bound sockets and no running record, yet
        // stopping it still reports cleanup as pending.
        EXPECT_EQ(fixture.loop.run(route.stop()), TemporarySharingCleanup::pending) << closedFirst;
        EXPECT_FALSE(fixture.catalog.connectivity()->snapshot().isRunning);
    }
}

}  // namespace
}  // namespace vantely::testing
