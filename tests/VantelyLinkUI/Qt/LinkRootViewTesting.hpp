#pragma once

// What the root window's tests share: the main loop and the window's events
// run together, a scripted pairing service holding this computer's group
// with a tablet in it, and a sharing runtime whose guest events the test
// sends and whose releases stay unfinished.

#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "VantelyLinkCore/LinkRuntimeEvent.hpp"
#include "tests/VantelyAccessClient/Pairing/PairingCoordinatorBench.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely::testing {

/// Runs the bench's main loop and the window's events until `done` holds.
inline bool linkRootUntil(LinkApplicationBench& bench, const std::function<bool()>& done) {
    return processEventsUntil([&] {
        bench.settle();
        return done();
    });
}

/// Runs the main loop and the window's events for a few rounds: long
/// enough for any work they start on the main loop to show itself.
inline void linkRootSettle(LinkApplicationBench& bench) {
    for (int round = 0; round < 50; ++round) {
        bench.settle();
        processPendingEvents();
    }
}

/// The widget named `name` under `root`, which must be a `Widget` (most
/// views have no meta-object of their own, so Qt's cast cannot tell).
template <class Widget = QWidget>
Widget& linkRootFind(const QObject& root, const char* name) {
    auto* found = dynamic_cast<Widget*>(root.findChild<QWidget*>(QString::fromLatin1(name)));
    if (found == nullptr) throw std::runtime_error(std::string("no ") + name);
    return *found;
}

/// This computer's owner group with a tablet admitted, held alike in the
/// coordinator's keychain and by a scripted service that applies every
/// change it receives. Other commands fail as unavailable.
class LinkRootPairingService {
public:
    explicit LinkRootPairingService(runtime::testing::TestLoop& loop) : owner(loop) {
        GroupBuilder group;
        group.administrator = owner.device;
        group.bundle = GroupBundle{
            owner.device.sign(GroupGenesis{UUID::random(), owner.device.device, group.hostID, benchStartSeconds}), {}};
        group.append(owner.device, group.admission(tablet.device));
        owner.store.setOwner(group.bundle);
        state_->bundle = group.bundle;
        owner.peer.answer([state = state_](const PairingCommand& command) {
            std::lock_guard lock(state->mutex);
            if (kindOf(command) == "group") return PairingReply{PairingReply::Group{state->bundle}};
            const auto* mutate = std::get_if<PairingCommand::Mutate>(&command.value);
            if (mutate == nullptr) return PairingReply{PairingReply::Failure{PairingError::unavailable}};
            state->changes.push_back(mutate->value.payload.change);
            state->bundle.changes.push_back(mutate->value);
            return PairingReply{PairingReply::Group{state->bundle}};
        });
    }

    /// The group changes received, in order.
    std::vector<PolicyMutation::Change> changes() const {
        std::lock_guard lock(state_->mutex);
        return state_->changes;
    }
    /// How many times the group was asked for.
    std::size_t groupQueries() const {
        const auto kinds = owner.peer.kinds();
        return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), "group"));
    }

    /// A live pairing model over the coordinator, once it has read the group.
    std::shared_ptr<DevicePairingModel> pairingModel(LinkApplicationBench& bench) {
        auto model = DevicePairingModel::create(owner.coordinator(), bench.desktop.platform(bench.clock.clock()),
                                                bench.clock.clock());
        auto reading = runtime::spawn(runtime::MainActor::executor(), model->refreshGroup());
        EXPECT_TRUE(linkRootUntil(bench, [&] { return reading.isFinished(); }));
        EXPECT_EQ(model->group() ? model->group()->members.size() : 0u, 2u);
        return model;
    }

    /// Whether only the tests still hold the coordinator: no task of a model reaches it.
    bool coordinatorIsIdle() { return owner.coordinator().use_count() == 2; }

    CoordinatorBench owner;
    TestDevice tablet = TestDevice::make("Kitchen Tablet", PairingDevice::Kind::iPad);

private:
    struct State {
        std::mutex mutex;
        GroupBundle bundle;
        std::vector<PolicyMutation::Change> changes;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// A runtime that answers each share request with an invitation link and
/// reports the guest events the test sends; its releases never finish, so
/// an ended share's cleanup stays pending until an event settles it.
struct LinkRootSharingRuntime {
    static constexpr const char* invitationLink = "https://access.vantely.app/share/7A1B#root-window-test";

    runtime::AsyncStream<LinkRuntimeEvent> events;

    /// The bench's services with this runtime behind the controller.
    LinkApplicationModel::Services services(LinkApplicationBench& bench, std::shared_ptr<DevicePairingModel> pairing,
                                            bool shares = true) {
        if (shares) bench.script->invitationLink = invitationLink;
        auto client = bench.runtimeClient();
        client.stopTemporary = [](UUID) -> runtime::asio::awaitable<LinkCleanupState> {
            co_return LinkCleanupState::pending;
        };
        client.events = [stream = events] { return stream; };
        auto made = bench.services(std::move(pairing));
        made.controller = LinkController::make(
            bench.executor(), bench.identityClient(), client, LinkFeatureFlags{.machinePersistentAccess = false},
            LinkClock::over(bench.clock.clock(), [] { return std::chrono::system_clock::now(); }));
        return made;
    }
};

}  // namespace vantely::testing
