#pragma once

// A link controller on its own event loop, over a virtual clock and scripted
// identity and runtime clients, with a subscriber the test reads.

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include <gtest/gtest.h>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "tests/VantelyLinkCore/LinkValueSamples.hpp"
#include "tests/VantelyLinkCore/ScriptedIdentityClient.hpp"
#include "tests/VantelyLinkCore/ScriptedLinkRuntime.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {

class LinkControllerHarness {
public:
    /// The wall clock reads this at virtual time zero.
    static constexpr std::chrono::seconds wallStart{1'800'000'000};

    explicit LinkControllerHarness(LinkRuntimeCapabilities capabilities = ScriptedLinkRuntime::everything(),
                                   LinkFeatureFlags flags = LinkFeatureFlags{.machinePersistentAccess = true})
        : controller(LinkController::make(thread_.executor(), identity.client(), runtime.client(capabilities), flags,
                                          LinkClock::over(virtualClock.clock(), [this] { return wallNow(); }))),
          snapshots(subscribe()) {}

    ~LinkControllerHarness() {
        // Subscriber removals run on the loop: end them before the loop goes.
        snapshots.reset();
        controller.reset();
    }

    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return awaitOn(thread_.executor(), std::move(work));
    }
    template <class T>
    runtime::Task<T> spawn(runtime::asio::awaitable<T> work) {
        return runtime::spawn(thread_.executor(), std::move(work));
    }

    /// A new subscriber stream of the controller.
    LinkSnapshotStream subscribe() {
        auto subscribing = [](std::shared_ptr<LinkController> controller)
            -> runtime::asio::awaitable<std::optional<LinkSnapshotStream>> {
            auto stream = controller->snapshots();
            co_return co_await std::move(stream);
        };
        return *await(subscribing(controller));
    }

    /// The controller's current snapshot, read apart from the subscriber.
    LinkSnapshot current() {
        auto reading =
            [](std::shared_ptr<LinkController> controller) -> runtime::asio::awaitable<std::optional<LinkSnapshot>> {
            auto snapshot = controller->snapshot();
            co_return co_await std::move(snapshot);
        };
        return *await(reading(controller));
    }

    /// The next snapshot the subscriber reads.
    LinkSnapshot next() {
        auto snapshot = await(snapshots->next());
        EXPECT_TRUE(snapshot.has_value());
        return snapshot.value_or(LinkSnapshot({}, {}));
    }
    /// How many snapshots were published but replaced before being read.
    std::size_t skipped() const { return snapshots->skippedCount(); }

    LinkDate wallNow() const {
        return LinkDate(
            std::chrono::duration_cast<LinkDate::duration>(wallStart + virtualClock.now().time_since_epoch()));
    }

    /// Gives the controller an identity and reads the newest snapshot, which shows it.
    LinkDeviceIdentity setUpIdentity(std::uint8_t mark = 0x11) {
        const auto sample = linkSampleIdentity(mark);
        identity.created().setStanding(sample);
        await(controller->setUpIdentity());
        EXPECT_EQ(next().identity, sample);
        return sample;
    }

    ScriptedIdentityClient identity;
    ScriptedLinkRuntime runtime;
    runtime::VirtualClock virtualClock;

private:
    PeerThread thread_;

public:
    std::shared_ptr<LinkController> controller;
    std::optional<LinkSnapshotStream> snapshots;
};

}  // namespace vantely::testing
