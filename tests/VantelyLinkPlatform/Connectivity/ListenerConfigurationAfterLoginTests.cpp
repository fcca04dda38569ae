/*
 * Checks how a listener made by makeAfterLoginListener behaves when it is closed or stopped
 * without being started. The fixture supplies the identities, verified group and signer the
 * factory needs, and the host's event loop runs the asynchronous calls to completion.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "VantelyLinkPlatform/Connectivity/AfterLoginListenerFactory.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ListenerConfigurationTesting.hpp"

namespace vantely::testing {
namespace {

/// This device as a Mac admitted to a group, and a persistent listener's sources over it.
struct AfterLoginFixture {
    // The admission has to be appended before verify(), because the verified group is a result
    // taken from the bundle at that moment.
    AfterLoginFixture() {
        group.append(group.administrator, group.admission(host.device));
        verified = group.bundle.verify();
    }

    // The lambda holds its own copy of the verified group and copies it again on each call, so it
    // can be asked repeatedly and does not refer back to the fixture.
    AfterLoginListenerSources sources() {
        return {host.identities,
                [group = verified]() -> runtime::asio::awaitable<VerifiedDeviceGroup> { co_return group; },
                host.signer};
    }

    TemporaryHostFixture host;
    GroupBuilder group;
    VerifiedDeviceGroup verified;
};

TEST(ListenerConfigurationAfterLogin, AnUnstartedListenerHoldsNoRecordNoSocketsAndStops) {
    AfterLoginFixture fixture;
    for (auto role : {MappingClientRole::worker, MappingClientRole::app}) {
        auto [listener, adapter] =
            makeAfterLoginListener(ListenerPortPolicy{role}, fixture.sources(), fixture.host.environment());
        EXPECT_TRUE(adapter.boundSockets().empty());
        fixture.host.loop.run(listener.stop());
        EXPECT_FALSE(fixture.host.catalog.connectivity()->snapshot().isRunning);
        EXPECT_TRUE(fixture.host.catalog.routes().empty());
    }
}

TEST(ListenerConfigurationAfterLogin, ClosingTheListenerTellsRoutingOnce) {
    AfterLoginFixture fixture;
    auto [listener, adapter] = makeAfterLoginListener(ListenerPortPolicy{MappingClientRole::worker}, fixture.sources(),
                                                      fixture.host.environment());
    // Atomic, so that the callback may count on another thread while the test waits here.
    std::atomic<int> told{0};
    adapter.observeClosure([&] { ++told; });
    listener.close();
    listener.close();
    runtime::testing::waitUntil([&] { return told.load() == 1; }, "closure observed");
    // After closing, next() finishes with nothing instead of waiting for a connection.
    EXPECT_EQ(fixture.host.loop.run(listener.next()), std::nullopt);
}

}  // namespace
}  // namespace vantely::testing
