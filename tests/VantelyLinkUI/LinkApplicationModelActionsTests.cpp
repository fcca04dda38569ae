/*
 * Runs each action of the application model to a standstill and judges it by the calls recorded in
 * the bench's script, the URLs opened on the desktop and the model's own flags. The script works
 * both ways: a test sets the identity, readiness or service answers in it before an action and
 * reads the recorded calls afterwards. Enabling and pausing rely on an earlier inspection of
 * persistent access, so tests inspect first and inspect again after changing the service. Recorded
 * calls add up over a test unless it clears them, which is why expected lists grow from one action
 * to the next.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

// The setup and persistent-access actions of the application model on a
// main loop the test runs: what each one asks of the controller, the
// readiness check and the worker, and when it refuses.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Guest = NativeSharingReadiness::Guest;

class LinkApplicationActions : public ::testing::Test {
protected:
    void SetUp() override {
        auto services = bench.services(DevicePairingModel::previewWithGroup());
        // Copied out before the services are moved into the model, so a test can drive the same
        // controller the model listens to.
        controller = services.controller;
        model = bench.make(std::move(services));
    }

    void play(asio::awaitable<void> (LinkApplicationModel::*action)()) {
        // The lambda is itself a coroutine that reads its captures by reference, so it depends on
        // `play` running it before returning.
        bench.play([&]() -> asio::awaitable<void> { co_await ((*model).*action)(); });
    }

    /// The script's calls without the worker's inspections.
    std::vector<std::string> steps() const {
        // Order and repeats are kept, so a step that ran twice appears twice. Inspections are left
        // out because they would mix with the steps a test wants to compare.
        std::vector<std::string> found;
        for (const auto& call : bench.script->calls)
            if (call != "inspect") found.push_back(call);
        return found;
    }

    // Declared first and so destroyed last, after the model and the controller that use it.
    testing::LinkApplicationBench bench;
    std::shared_ptr<LinkController> controller;
    std::shared_ptr<LinkApplicationModel> model;
};

// Walks the setup from nothing to enabled. Before an inspection the action does nothing; after it,
// three identical calls fetch the identity, check readiness and enable the worker, one step each,
// because every call looks again at what is still missing.
TEST_F(LinkApplicationActions, EnablingRunsOneMissingStepPerCall) {
    play(&LinkApplicationModel::enablePersistentAccess);
    EXPECT_TRUE(steps().empty()) << "nothing may run before the worker was inspected";
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    ASSERT_TRUE(model->persistentAccess().canEnable());
    // Shows that the identity is the first missing step, so the next call has to begin there.
    ASSERT_FALSE(model->isPairingReady());

    play(&LinkApplicationModel::enablePersistentAccess);
    EXPECT_EQ(steps(), std::vector<std::string>{"identity"});
    EXPECT_TRUE(model->isPairingReady());

    play(&LinkApplicationModel::enablePersistentAccess);
    EXPECT_EQ(steps(), (std::vector<std::string>{"identity", "readiness"}));

    play(&LinkApplicationModel::enablePersistentAccess);
    EXPECT_EQ(steps(), (std::vector<std::string>{"identity", "readiness", "enable"}));
}

TEST_F(LinkApplicationActions, EnablingWithTheServerOffOpensTheSharingSettingsAndChecksNothing) {
    // Set before the check below, so the model learns that the server is off from its own
    // readiness result.
    bench.script->readiness.service = NativeScreenSharingStatus::notDetected;
    // Completes everything the action would otherwise do first. What remains missing is the screen
    // sharing service, which the model cannot turn on itself.
    bench.play([&]() -> asio::awaitable<void> {
        co_await model->persistentAccess().inspect();
        co_await model->prepareMac();
        co_await model->checkNativeService();
    });
    // Drops the setup's own calls, so the empty list below speaks for the action alone.
    bench.script->calls.clear();

    play(&LinkApplicationModel::enablePersistentAccess);

    EXPECT_TRUE(steps().empty());
    EXPECT_EQ(bench.desktop.openedURLs,
              std::vector<std::string>{"x-apple.systempreferences:com.apple.Sharing-Settings.extension"});
}

// One row of the problem table: the problem that sharing runs into, the guest state a later check
// finds, and the problem expected afterwards, where `nullopt` means it was cleared. The name
// becomes the test's suffix, so it must be unique and made of letters, digits or underscores.
struct ConsentProblemCase {
    std::string name;
    LinkProblem stored;
    Guest guest;
    std::optional<LinkProblem> after;
};

class LinkApplicationConsentProblem : public LinkApplicationActions,
                                      public ::testing::WithParamInterface<ConsentProblemCase> {
protected:
    // The problem goes into the script before the base builds the services and the model, so it is
    // in place when sharing starts.
    void SetUp() override {
        bench.script->sharingProblem = GetParam().stored;
        LinkApplicationActions::SetUp();
    }
};

TEST_P(LinkApplicationConsentProblem, ACheckClearsOnlyTheConsentProblemOnceGuestsAreAvailable) {
    model->start();
    bench.settle();
    // Starting a temporary session is what brings the scripted problem into the snapshot; the
    // settling around it lets the controller's changes reach the model.
    bench.play([&]() -> asio::awaitable<void> { co_await controller->startTemporary(); });
    bench.settle();
    // Without this the cases expecting no problem could pass although none was ever shown.
    ASSERT_EQ(model->snapshot().problem, GetParam().stored);
    // Changed only once the problem is on display, so the check that follows is what reports the
    // new guest state.
    bench.script->readiness.guest = GetParam().guest;

    play(&LinkApplicationModel::checkNativeService);
    bench.settle();

    EXPECT_EQ(model->snapshot().problem, GetParam().after);
    EXPECT_EQ(model->nativeReadiness().guest, GetParam().guest);
    EXPECT_FALSE(model->isCheckingNativeService());
}

// Of the four rows only the first clears: the consent problem together with available guests. The
// second keeps the same problem because guests are still disabled, and the last two keep other
// problems even though guests are available. Together they show that both conditions are needed.
INSTANTIATE_TEST_SUITE_P(
    Problems, LinkApplicationConsentProblem,
    ::testing::Values(
        ConsentProblemCase{"consentClears", LinkProblem::nativeGuestConsentUnavailable, Guest::available, std::nullopt},
        ConsentProblemCase{"consentStaysWithoutGuests", LinkProblem::nativeGuestConsentUnavailable,
                           Guest::requestsDisabled, LinkProblem::nativeGuestConsentUnavailable},
        ConsentProblemCase{"systemUnsupportedStays", LinkProblem::nativeGuestSystemUnsupported, Guest::available,
                           LinkProblem::nativeGuestSystemUnsupported},
        ConsentProblemCase{"remoteAccessStays", LinkProblem::remoteAccessUnavailable, Guest::available,
                           LinkProblem::remoteAccessUnavailable}),
    [](const auto& info) { return info.param.name; });

TEST_F(LinkApplicationActions, PresentingPairingPreparesThenOpensTheSheet) {
    play(&LinkApplicationModel::presentPairing);

    EXPECT_EQ(steps(), std::vector<std::string>{"identity"});
    EXPECT_TRUE(model->pairing().isPresented());
    EXPECT_FALSE(model->isPreparingMac());
}

TEST_F(LinkApplicationActions, PresentingPairingWhileTheSheetIsOpenDoesNothing) {
    // The sheet is opened directly, not through the action, so no identity call comes from the
    // setup.
    model->pairing().setPresented(true);
    play(&LinkApplicationModel::presentPairing);
    EXPECT_TRUE(steps().empty());
}

TEST_F(LinkApplicationActions, PresentingPairingWithoutAnIdentityKeepsTheSheetClosed) {
    bench.script->identityAvailable = false;
    play(&LinkApplicationModel::presentPairing);
    EXPECT_FALSE(model->pairing().isPresented());
    EXPECT_FALSE(model->isPreparingMac());
}

// Holds a preparation open at the identity step and tries both actions meanwhile. The running
// preparation's flag turns them away, so the identity is asked for once.
TEST_F(LinkApplicationActions, PreparingAndPresentingExcludeEachOther) {
    runtime::Completion<> gate;
    // The script's copy and the local one refer to the same completion, so resuming `gate` below
    // releases the waiting identity call.
    bench.script->identityGate = gate;
    runtime::Task<> preparing;
    bench.play([&]() -> asio::awaitable<void> {
        // Spawned and not awaited, so the outer operation ends while the preparation stays
        // suspended at the gate. The task is kept outside to check later that it finished.
        preparing = runtime::spawn(runtime::MainActor::executor(), model->prepareMac());
        co_return;
    });
    bench.settle();
    ASSERT_TRUE(model->isPreparingMac());

    play(&LinkApplicationModel::presentPairing);
    play(&LinkApplicationModel::prepareMac);
    EXPECT_EQ(bench.script->count("identity"), 1);

    gate.resume();
    bench.settle();
    EXPECT_TRUE(preparing.isFinished());
    EXPECT_FALSE(model->isPreparingMac());
    // The refused presentation was dropped, not queued, so the sheet stays closed once the
    // preparation is over.
    EXPECT_FALSE(model->pairing().isPresented());
}

TEST_F(LinkApplicationActions, APreparationWithoutIdentityEndsAndLowersItsFlag) {
    // The identity step fails here, and the flag must still come down, or later preparations would
    // be turned away as if one were running.
    bench.script->identityAvailable = false;
    play(&LinkApplicationModel::prepareMac);
    EXPECT_FALSE(model->snapshot().identity);
    EXPECT_FALSE(model->isPreparingMac());
    EXPECT_FALSE(model->isPairingReady());
}

TEST_F(LinkApplicationActions, PausingDoesNothingUnlessPersistentAccessIsOn) {
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    ASSERT_FALSE(model->persistentAccess().isEnabled());
    play(&LinkApplicationModel::pausePersistentAccess);
    EXPECT_TRUE(steps().empty());

    bench.script->service.intent = AfterLoginIntent::at(2, true);
    // The model goes by its last inspection, so the changed intent counts only after a new one.
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    ASSERT_TRUE(model->persistentAccess().isEnabled());
    play(&LinkApplicationModel::pausePersistentAccess);
    EXPECT_EQ(steps(), std::vector<std::string>{"pause"});
}

TEST_F(LinkApplicationActions, OpeningSettingsOpensTheirPanes) {
    model->openSharingSettings();
    model->openLocalNetworkSettings();
    EXPECT_EQ(bench.desktop.openedURLs,
              (std::vector<std::string>{
                  "x-apple.systempreferences:com.apple.Sharing-Settings.extension",
                  "x-apple.systempreferences:com.apple.settings.PrivacySecurity.extension?Privacy_LocalNetwork"}));
}

// Goes through the actions in an order where each finds its conditions met, except the last.
// `enable` comes after identity and readiness but without an inspection of persistent access, so
// it adds nothing to the list.
TEST_F(LinkApplicationActions, PerformingRunsOnlyAnEnabledAction) {
    bench.play([&]() -> asio::awaitable<void> { co_await model->perform(LinkPrimaryAction::approve); });
    EXPECT_EQ(steps(), std::vector<std::string>{"loginItems"}) << "approving needs only the controls";
    bench.script->calls.clear();

    bench.play([&]() -> asio::awaitable<void> { co_await model->perform(LinkPrimaryAction::retrySetup); });
    EXPECT_EQ(steps(), std::vector<std::string>{"identity"});
    bench.play([&]() -> asio::awaitable<void> { co_await model->perform(LinkPrimaryAction::retryNativeCheck); });
    EXPECT_EQ(steps(), (std::vector<std::string>{"identity", "readiness"}));
    bench.play([&]() -> asio::awaitable<void> { co_await model->perform(LinkPrimaryAction::enable); });
    EXPECT_EQ(steps(), (std::vector<std::string>{"identity", "readiness"})) << "cannot enable before inspecting";
}

TEST(LinkApplicationPairingState, AFailedPreparationIsOfflineAndOffersARetry) {
    testing::LinkApplicationBench bench;
    // Uses a pairing model without a coordinator in place of the group preview, so preparing the
    // pairing fails while the identity still arrives.
    auto model = bench.make(bench.services(DevicePairingModel::create(nullptr, bench.desktop.platform(bench.clock.clock()),
                                                                      bench.clock.clock())));
    // Offline is a result of a failed preparation; before the first attempt the model does not
    // claim it.
    EXPECT_FALSE(model->isOffline());
    EXPECT_FALSE(model->isPairingReady());

    bench.play([&]() -> asio::awaitable<void> { co_await model->prepareMac(); });

    // Separates the two halves of the setup: the identity was obtained, so the failure below comes
    // from pairing alone.
    ASSERT_TRUE(model->snapshot().identity);
    EXPECT_TRUE(model->pairing().preparation().is<DevicePairingPreparation::Failed>());
    EXPECT_TRUE(model->isOffline());
    EXPECT_FALSE(model->isPairingReady());
    EXPECT_EQ(LinkStatusPresentation(*model), LinkStatusPresentation::setup(LinkStatusPresentation::Setup::setupWorking));
    EXPECT_EQ(LinkStatusPresentation::primaryAction(*model), LinkPrimaryAction::retrySetup);
}

}  // namespace
}  // namespace vantely
