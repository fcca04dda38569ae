// What the coordinator is built from, the values it hands out, and a host
// preparation that outlives its caller and the coordinator's last holder.

#include "tests/VantelyAccessClient/Pairing/PairingCoordinatorBench.hpp"

namespace vantely::testing {
namespace {

// Builds a coordinator only to see whether construction succeeds. The device and the store are
// locals that end with this call, so callers check the pointer or the error and run nothing on the
// result. An empty `transport` selects the default one.
std::shared_ptr<PairingCoordinator> coordinatorFor(runtime::testing::TestLoop& loop, const std::string& origin,
                                                   bool allowLocalHTTP, std::optional<PairingTransport> transport) {
    auto device = TestDevice::make("Studio Mac");
    RecordedPairingStore store(loop);
    return PairingCoordinator::create(
        loop.executor(), {device.signer(), store.persistence(), *URL::parse(origin), std::move(transport),
                          allowLocalHTTP, nullptr,
                          [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; },
                          [] { return benchStartSeconds; }});
}

TEST(PairingCoordinatorConstruction, TheOriginMustSuitTheDefaultTransportOnly) {
    runtime::testing::TestLoop loop;
    struct Case {
        const char* origin;
        bool allowLocalHTTP;
        bool accepted;
    };
    // The loopback origin appears with the flag off and on, so its two outcomes differ by the flag
    // alone. The last case shows that the flag does not open plain http to other hosts.
    for (const auto& c : {Case{"https://access.vantely.app", false, true}, Case{"https://example.com", false, false},
                          Case{"http://127.0.0.1:8080", false, false}, Case{"http://127.0.0.1:8080", true, true},
                          Case{"http://example.com", true, false}}) {
        SCOPED_TRACE(std::string(c.origin) + (c.allowLocalHTTP ? " with local http" : ""));
        if (c.accepted)
            EXPECT_TRUE(coordinatorFor(loop, c.origin, c.allowLocalHTTP, std::nullopt));
        else
            expectPairingError(PairingError::invalidLink,
                               [&] { coordinatorFor(loop, c.origin, c.allowLocalHTTP, std::nullopt); });
    }
    // The origin that was refused above is accepted once a transport is passed in, so the origin
    // rule belongs to the default transport alone.
    ScriptedPairingPeer peer;
    EXPECT_TRUE(coordinatorFor(loop, "https://example.com", false, peer.transport()));
}

TEST(PairingCoordinatorValues, PreviewsAndPendingDevicesCompareEveryField) {
    PairingPreview preview{UUID::random(), "Studio Mac",
                           std::chrono::sys_seconds(std::chrono::seconds(benchStartSeconds)),
                           PairingPreview::Kind::enrollment};
    // The copy differs in the kind alone, so the inequality below can come from no other field.
    auto temporary = preview;
    temporary.kind = PairingPreview::Kind::temporary;
    EXPECT_EQ(preview, PairingPreview(preview));
    EXPECT_NE(preview, temporary);

    auto device = TestDevice::make("Travel iPad", PairingDevice::Kind::iPad).device;
    PendingPairingDevice pending{device, "123 456"};
    EXPECT_EQ(pending, (PendingPairingDevice{device, "123 456"}));
    EXPECT_NE(pending, (PendingPairingDevice{device, "123 457"}));
}

TEST(PairingCoordinatorPreparation, RunsOnWhenItsCallerIsCancelledAndTheCoordinatorReleased) {
    runtime::testing::TestLoop loop;
    auto bench = std::make_unique<CoordinatorBench>(loop);
    // The bootstrap gets its own genesis back with no changes. The group query that follows is
    // refused, and this is what brings the preparation to its end.
    bench->peer.answer([](const PairingCommand& command) {
        if (const auto* bootstrap = std::get_if<PairingCommand::Bootstrap>(&command.value))
            return PairingReply{PairingReply::Group{GroupBundle{bootstrap->value, {}}}};
        return PairingReply{PairingReply::Failure{PairingError::unavailable}};
    });
    // The hold is set before the preparation starts, so the bootstrap is certain to be under way
    // when the caller is cancelled.
    bench->peer.hold("bootstrap");
    std::weak_ptr<PairingCoordinator> released;
    {
        // The inner block drops the test's own pointer and the task. After it, only the bench and
        // the running preparation can still hold the coordinator.
        auto coordinator = bench->coordinator();
        released = coordinator;
        auto waiting = runtime::spawn(loop.executor(), coordinator->prepareHost());
        bench->peer.waitForCommands(1);
        waiting.cancel();
        expectCancelled(loop, waiting);
    }
    bench->releaseCoordinator();
    // The bench has let go too, so a pointer that is still alive shows that the preparation itself
    // holds the coordinator.
    EXPECT_FALSE(released.expired());
    bench->peer.release();
    // The preparation went on to its group query, and then let the coordinator go.
    bench->peer.waitForCommands(2);
    // The second command is recorded before its refusal has been handled, so the release has to be
    // waited for and not checked at once.
    runtime::testing::waitUntil([&] { return released.expired(); }, "the preparation's end");
    EXPECT_EQ(bench->peer.kinds(), (std::vector<std::string>{"bootstrap", "group"}));
}

}  // namespace
}  // namespace vantely::testing
