/*
 * Checks that shutting down or pausing the model really withdraws host access, by looking at the
 * gateway, its peers and the admitted leases. The base fixture supplies the authority, the gateway
 * and their loop, while the bench runs the model, and `makeModel` ties the two together. With a
 * gateway the model closes it; without one it disables the authority directly. Pausing takes
 * effect only after an inspection has found persistent access on.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "tests/VantelyAccessClient/Gateway/HostGatewayTesting.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

// The application model's hold on host access: a real authority and gateway
// over a signed group, a scripted pairing service and loopback peers, while
// the model runs on a main loop of the test's.

namespace vantely {
namespace {

namespace asio = runtime::asio;

class LinkApplicationHostAccess : public testing::HostGatewayTest {
protected:
    /// The model holding the authority, and the gateway when `withGateway`.
    std::shared_ptr<LinkApplicationModel> makeModel(bool withGateway) {
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        services.authorization = authority;
        // Left out, the model has just the authority to act on, which is the second path the tests
        // cover.
        if (withGateway) services.gateway = gateway;
        return bench.make(std::move(services));
    }

    std::optional<GatewayError> gatewayFailure(const runtime::Task<void>& task) {
        // Waits on the base fixture's loop, where the gateway's tasks run, and turns a thrown
        // gateway error into a value.
        return testing::failureCaseOf<GatewayError>([&] { loop.wait(task); });
    }

    testing::LinkApplicationBench bench;
};

TEST_F(LinkApplicationHostAccess, ShutdownWithAGatewayClosesItsAdmittedSession) {
    run(gateway->start());
    auto relayed = relayedPeer();
    auto model = makeModel(true);

    bench.play([&]() -> asio::awaitable<void> { co_await model->shutdown(); });

    EXPECT_TRUE(endsWithoutMoreBytes(relayed.peer));
    EXPECT_FALSE(policyWork().isOpen);
    // Closing is final: the same gateway refuses to start again.
    EXPECT_EQ(testing::failureCaseOf<GatewayError>([&] { run(gateway->start()); }), GatewayError::closed);
}

TEST_F(LinkApplicationHostAccess, ShutdownWithoutAGatewayDisablesTheAuthority) {
    loadAndRefresh();
    const auto admitted = admitController();
    auto model = makeModel(false);

    bench.play([&]() -> asio::awaitable<void> { co_await model->shutdown(); });

    // Exactly 1, so the admitted session is closed and not closed twice.
    EXPECT_EQ(admitted.closeActions->load(), 1);
    EXPECT_FALSE(isValid(admitted.lease, channel));
}

TEST_F(LinkApplicationHostAccess, PausingClosesAdmissionBeforeItsFirstSuspension) {
    run(gateway->start());
    auto model = makeModel(true);
    bench.script->service.intent = AfterLoginIntent::at(2, true);
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    ASSERT_TRUE(model->persistentAccess().isEnabled());
    std::optional<GatewayError> refused;
    // Runs while the worker's pause is in progress and lets a new peer knock. It must already be
    // refused with `closed`, which proves that admission ended before the model began waiting for
    // the worker.
    bench.script->duringPause = [&] { refused = gatewayFailure(serve(connectPeer())); };

    bench.play([&]() -> asio::awaitable<void> { co_await model->pausePersistentAccess(); });

    ASSERT_EQ(bench.script->count("pause"), 1);
    EXPECT_EQ(refused, GatewayError::closed);
    // The refused peer got no native session prepared for it.
    EXPECT_EQ(native->prepares, 0);
    EXPECT_FALSE(policyWork().isOpen);
}

TEST_F(LinkApplicationHostAccess, PausingWithoutAGatewayDisablesTheAuthority) {
    loadAndRefresh();
    const auto admitted = admitController();
    auto model = makeModel(false);
    bench.script->service.intent = AfterLoginIntent::at(2, true);
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });

    bench.play([&]() -> asio::awaitable<void> { co_await model->pausePersistentAccess(); });

    EXPECT_EQ(bench.script->count("pause"), 1);
    EXPECT_EQ(admitted.closeActions->load(), 1);
}

}  // namespace
}  // namespace vantely
