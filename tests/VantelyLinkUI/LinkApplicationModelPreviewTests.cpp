/*
 * Checks that a preview model shows the state its setup asks for and stays inert when driven.
 * bench.makePreview() builds the model from a setup, a worker state and a sharing flag, with no
 * controller or gateway behind it, so the state can be read at once, without start() or a turn of
 * the loop. One parameterized test compares each setup with a row of the table. The remaining
 * tests look at the fixture's details, or call the model's actions and then verify that readiness,
 * desktop and tasks are untouched.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/LinkUpdateModel.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"

// Models built from fixtures: the setup each one imitates, the fixture
// identity and invitation, and that no action reaches anything.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Guest = NativeSharingReadiness::Guest;
using Verification = NativeSharingReadiness::Verification;
using Setup = LinkStatusPresentation::Setup;

struct PreviewSetupCase {
    SetupPreview setup;
    NativeScreenSharingStatus service;
    Guest guest;
    Verification verification;
    // False in the preparing and offline rows, which also share their readiness and status; the
    // offline flag is what tells those two apart.
    bool pairingReady;
    bool offline;
    LinkStatusPresentation status;
};

// Variables in one file are initialized from top to bottom, so these two have to stand above the
// table that copies them.
const auto listener = NativeScreenSharingStatus::listenerDetected;
const auto available = LinkStatusPresentation::worker(PersistentAccessPresentation::available);

// Disabled guest requests or an unsupported system leave the worker's status in view, so those
// rows expect available. The setup without a listener and the unverified one show a status of
// their own instead, although the worker is available there too.
const std::vector<PreviewSetupCase> previewSetups = {
    {SetupPreview::preparing, listener, Guest::available, Verification::verified, false, false,
     LinkStatusPresentation::setup(Setup::setupWorking)},
    {SetupPreview::offline, listener, Guest::available, Verification::verified, false, true,
     LinkStatusPresentation::setup(Setup::setupWorking)},
    {SetupPreview::screenSharing, NativeScreenSharingStatus::notDetected, Guest::serviceUnavailable,
     Verification::unchecked, true, false, LinkStatusPresentation::setup(Setup::nativeSetup)},
    {SetupPreview::guestRequests, listener, Guest::requestsDisabled, Verification::verified, true, false, available},
    {SetupPreview::ready, listener, Guest::available, Verification::verified, true, false, available},
    {SetupPreview::unverified, listener, Guest::unverified, Verification::unverified, true, false,
     LinkStatusPresentation::setup(Setup::nativeUnverified)},
    {SetupPreview::unsupportedSystem, listener, Guest::unsupportedSystem, Verification::verified, true, false,
     available},
};

class LinkApplicationPreviewSetup : public ::testing::TestWithParam<PreviewSetupCase> {
protected:
    testing::LinkApplicationBench bench;
};

TEST_P(LinkApplicationPreviewSetup, ImitatesItsSetup) {
    const auto& expected = GetParam();
    // The worker state is left at its default, available, which is why rows without a setup status
    // expect that one.
    auto model = bench.makePreview(expected.setup);

    // The extra parentheses keep the preprocessor from splitting the braced initializer at its
    // commas into several macro arguments.
    EXPECT_EQ(model->nativeReadiness(), (NativeSharingReadiness{.service = expected.service,
                                                                .guest = expected.guest,
                                                                .verification = expected.verification,
                                                                .guestConsentOffered = std::nullopt}));
    EXPECT_EQ(model->isPairingReady(), expected.pairingReady);
    EXPECT_EQ(model->isOffline(), expected.offline);
    EXPECT_EQ(LinkStatusPresentation(*model), expected.status);
    EXPECT_EQ(model->setupPreview(), expected.setup);
}

// Test names come from caseName, and GoogleTest needs them unique, so a setup may have only one
// row.
INSTANTIATE_TEST_SUITE_P(Setups, LinkApplicationPreviewSetup, ::testing::ValuesIn(previewSetups),
                         [](const auto& info) { return std::string(caseName(info.param.setup)); });

class LinkApplicationPreview : public ::testing::Test {
protected:
    testing::LinkApplicationBench bench;
};

TEST_F(LinkApplicationPreview, CarriesTheFixtureIdentityAndAnInvitationTenMinutesAhead) {
    // Read before the model is built, so the difference includes the building time. An invitation
    // made 5 ms later expires 600.005 s after this point, inside the window of 599 to 601 s.
    const auto built = std::chrono::system_clock::now();
    auto model = bench.makePreview(SetupPreview::ready, PersistentAccessPresentation::off, true);

    const auto& snapshot = model->snapshot();
    ASSERT_TRUE(snapshot.identity);
    EXPECT_EQ(snapshot.identity->id, *UUID::parse("A0000000-0000-0000-0000-000000000001"));
    EXPECT_TRUE(snapshot.identity->publicKey.empty());
    EXPECT_EQ(snapshot.identity->fingerprint.size(), 64u);
    EXPECT_EQ(snapshot.identity->fingerprint.substr(56), "A1B2C3D4");
    // get_if gives null when the share is in another state; the ASSERT stops the test before
    // inviting is dereferenced.
    const auto* inviting = std::get_if<TemporaryShareState::Inviting>(&snapshot.temporaryShare.value);
    ASSERT_NE(inviting, nullptr);
    EXPECT_EQ(inviting->summary.id, *UUID::parse("A0000000-0000-0000-0000-000000000002"));
    EXPECT_EQ(inviting->summary.route, LinkRoute::relay);
    const auto ahead = inviting->summary.invitationExpiresAt - built;
    EXPECT_GE(ahead, std::chrono::seconds(599));
    EXPECT_LE(ahead, std::chrono::seconds(601));
    EXPECT_EQ(snapshot.nativeService, NativeScreenSharingStatus::listenerDetected);
    EXPECT_FALSE(snapshot.problem);

    EXPECT_TRUE(model->isPreview());
    EXPECT_FALSE(model->controller());
    EXPECT_FALSE(model->gateway());
    EXPECT_FALSE(model->authorization());
    EXPECT_FALSE(model->diagnostics());
    EXPECT_FALSE(model->endpoint());
    EXPECT_EQ(model->persistentAccess().presentation(), PersistentAccessPresentation::off);
    EXPECT_EQ(model->updates().status(), LinkUpdateStatus::ready);
    EXPECT_TRUE(model->transportTests().isPreview());
    ASSERT_TRUE(model->pairing().group());
    EXPECT_EQ(model->pairing().group()->members.size(), 2u);
    EXPECT_TRUE(model->pairing().preparation().is<DevicePairingPreparation::Ready>());
}

TEST_F(LinkApplicationPreview, WithoutSharingTheShareIsIdle) {
    auto model = bench.makePreview(SetupPreview::ready);
    EXPECT_FALSE(model->snapshot().temporaryShare.requestID());
}

TEST_F(LinkApplicationPreview, NoActionReachesAnything) {
    auto model = bench.makePreview(SetupPreview::screenSharing, PersistentAccessPresentation::available);
    // Kept from before start() and compared after the actions: checkNativeService() must not
    // replace the fixture with another reading.
    const auto readiness = model->nativeReadiness();
    model->start();
    bench.play([&]() -> asio::awaitable<void> {
        co_await model->prepareMac();
        co_await model->checkNativeService();
        co_await model->presentPairing();
        co_await model->enablePersistentAccess();
        co_await model->pausePersistentAccess();
        co_await model->leaveGroup(false);
        co_await model->leaveGroup(true);
        co_await model->clearProblem();
        // Goes through the enum rather than a list kept here, so a new action is covered as well.
        for (const auto action : allCases<LinkPrimaryAction>()) co_await model->perform(action);
        // Only the pairing model's own guard stands in its way.
        co_await model->createGroup();
    });
    model->openSharingSettings();
    model->openLocalNetworkSettings();

    for (const auto action : allCases<LinkPrimaryAction>())
        EXPECT_FALSE(LinkStatusPresentation::isPrimaryActionEnabled(action, *model)) << caseName(action);
    EXPECT_TRUE(bench.desktop.openedURLs.empty());
    EXPECT_EQ(model->nativeReadiness(), readiness);
    EXPECT_FALSE(model->isPreparingMac());
    EXPECT_FALSE(model->isCheckingNativeService());
    EXPECT_TRUE(model->pairing().preparation().is<DevicePairingPreparation::Ready>());
    EXPECT_FALSE(model->connectivityTask());
    EXPECT_FALSE(model->snapshotTask());
    EXPECT_FALSE(model->persistentAccess().pollingTask());

    // Shutdown has to end with no task to cancel and no controller to call; play() reports a
    // failure if it hangs.
    bench.play([&]() -> asio::awaitable<void> { co_await model->shutdown(); });
}

}  // namespace
}  // namespace vantely
