/*
 * Exercises the window state on its own, without a window or an application model. The tests write
 * to its observable fields or call its methods, then read the fields back; ObservedChanges counts
 * the notifications a reader of a field would get, which shows whether a write was a real change.
 * For QR codes, presentQRCode() decides whether a code may appear under the current share, and
 * reconcileQRPresentation() decides whether a shown one may stay; a table of share states runs
 * through both.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkCore/TemporaryShareState.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "tests/support/ObservedChanges.hpp"

// The main window's shared state: its initial values, the destination shown
// without a selection, the benchmark-link rule and when a QR code is shown
// or closed as the temporary share moves on.

namespace vantely {
namespace {

using testing::ObservedChanges;
using GroupAction = LinkRootViewState::GroupAction;

const UUID rootInvitation = *UUID::parse("00000000-0000-0000-0000-0000000000A1");
const UUID rootOtherInvitation = *UUID::parse("00000000-0000-0000-0000-0000000000B2");

// Returns a new object on each call, with the same single pixel, so two presentations of one
// invitation hold different images.
std::shared_ptr<const RasterImage> rootQRImage() {
    return std::make_shared<const RasterImage>(*RasterImage::create(1, 1, RasterImage::PixelFormat::gray8, {0}));
}

QRPresentation rootPresentation(const UUID& id) { return {id, rootQRImage()}; }

TemporaryShareSummary rootSummary(const UUID& id) {
    // A fixed expiry keeps the summaries independent of the clock.
    return {.id = id, .invitationExpiresAt = LinkDate(std::chrono::hours(1)), .route = LinkRoute::localNetwork};
}

TemporaryShareState rootShare(TemporaryShareState::Value value) { return {.value = std::move(value)}; }

TEST(LinkRootViewStateTest, StartsOnTheDevicesWithNothingShownOrPending) {
    const LinkRootViewState state;
    EXPECT_EQ(state.destination.get(), LinkDestination::devices);
    EXPECT_EQ(state.shownDestination(), LinkDestination::devices);
    EXPECT_FALSE(state.showsNetworkTests.get());
    EXPECT_EQ(state.qrPresentation.get(), std::nullopt);
    EXPECT_EQ(state.pendingRemoval.get(), std::nullopt);
    EXPECT_EQ(state.pendingGroupAction.get(), std::nullopt);
}

TEST(LinkRootViewStateTest, ShowsTheDevicesWithoutASelection) {
    LinkRootViewState state;
    state.destination.set(LinkDestination::temporary);
    EXPECT_EQ(state.shownDestination(), LinkDestination::temporary);
    // Clearing the selection leaves destination empty; it is shownDestination() that falls back to
    // the devices.
    state.destination.set(std::nullopt);
    EXPECT_EQ(state.shownDestination(), LinkDestination::devices);
}

TEST(LinkRootViewStateTest, EqualWritesNotifyNobody) {
    LinkRootViewState state;
    // Ends at two: none to leave, then leave to dissolve. The repeated leave adds nothing, and
    // neither does writing devices over the initial devices for the other counter.
    ObservedChanges groupAction([&] { (void)state.pendingGroupAction.get(); });
    ObservedChanges destination([&] { (void)state.destination.get(); });
    state.pendingGroupAction.set(GroupAction::leave);
    state.pendingGroupAction.set(GroupAction::leave);
    state.pendingGroupAction.set(GroupAction::dissolve);
    state.destination.set(LinkDestination::devices);
    EXPECT_EQ(groupAction.count(), 2);
    EXPECT_EQ(destination.count(), 0);
}

TEST(LinkRootViewStateTest, ABenchmarkLinkOpensTheNetworkTestsOverTheSettings) {
    LinkRootViewState state;
    // Starts away from the settings, so that the move there is visible.
    state.destination.set(LinkDestination::temporary);
    ObservedChanges sheet([&] { (void)state.showsNetworkTests.get(); });
    state.benchmarkLinkLoaded();
    EXPECT_EQ(state.destination.get(), LinkDestination::settings);
    EXPECT_TRUE(state.showsNetworkTests.get());
    // A second link while the sheet is already open leaves the flag true, which is why the count
    // stays at 1.
    state.benchmarkLinkLoaded();
    EXPECT_TRUE(state.showsNetworkTests.get());
    EXPECT_EQ(sheet.count(), 1);
}

struct QRCase {
    std::string name;
    TemporaryShareState share;
    bool offered;
};

// The rows for preparing, connecting and waiting for consent carry the same ID as the code, so a
// matching ID is not enough: the share must also be Inviting.
const std::vector<QRCase> qrCases = {
    {"invitingThatInvitation", rootShare(TemporaryShareState::Inviting{rootSummary(rootInvitation)}), true},
    {"invitingAnotherInvitation", rootShare(TemporaryShareState::Inviting{rootSummary(rootOtherInvitation)}), false},
    {"preparingTheSameRequest", rootShare(TemporaryShareState::Preparing{rootInvitation}), false},
    {"connecting", rootShare(TemporaryShareState::Connecting{rootSummary(rootInvitation)}), false},
    {"waitingForConsent", rootShare(TemporaryShareState::WaitingForConsent{rootSummary(rootInvitation)}), false},
    {"failed", rootShare(TemporaryShareState::Failed{LinkProblem::operationFailed}), false},
    {"idle", rootShare(TemporaryShareState::Idle{}), false},
};

class LinkRootViewStateQRTest : public ::testing::TestWithParam<QRCase> {};

TEST_P(LinkRootViewStateQRTest, ACodeIsShownOnlyWhileItsInvitationIsOffered) {
    const auto presentation = rootPresentation(rootInvitation);
    LinkRootViewState state;
    state.presentQRCode(presentation, GetParam().share);
    EXPECT_EQ(state.qrPresentation.get().has_value(), GetParam().offered);

    LinkRootViewState shown;
    // The code is first shown under a matching invitation, so the result below depends on
    // reconciling alone.
    shown.presentQRCode(presentation, rootShare(TemporaryShareState::Inviting{rootSummary(rootInvitation)}));
    shown.reconcileQRPresentation(GetParam().share);
    EXPECT_EQ(shown.qrPresentation.get(),
              GetParam().offered ? std::optional(presentation) : std::optional<QRPresentation>());
}

// GoogleTest takes these as parts of test names, which may not contain spaces, hence the row names
// run together.
INSTANTIATE_TEST_SUITE_P(Shares, LinkRootViewStateQRTest, ::testing::ValuesIn(qrCases),
                         [](const auto& info) { return info.param.name; });

TEST(LinkRootViewStateTest, ANewCodeReplacesTheShownOne) {
    LinkRootViewState state;
    const auto inviting = rootShare(TemporaryShareState::Inviting{rootSummary(rootInvitation)});
    state.presentQRCode(rootPresentation(rootInvitation), inviting);
    ObservedChanges sheet([&] { (void)state.qrPresentation.get(); });
    // Has the same invitation ID but a newly made image, and still counts as a change. Reconciling
    // with the unchanged invitation adds no second notification.
    const auto replacement = rootPresentation(rootInvitation);
    state.presentQRCode(replacement, inviting);
    EXPECT_EQ(state.qrPresentation.get(), replacement);
    state.reconcileQRPresentation(inviting);
    EXPECT_EQ(sheet.count(), 1);
}

TEST(LinkRootViewStateTest, DestinationsNameTheirTitleAndSymbol) {
    // The rows follow the enum's numeric order, because the loop uses each case's value as an
    // index. The size check guards that indexing.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"nav.devices", "laptopcomputer.and.ipad"}, {"nav.temporary", "link"}, {"nav.settings", "gearshape"}};
    ASSERT_EQ(expected.size(), caseCount<LinkDestination>());
    for (const auto destination : allCases<LinkDestination>()) {
        const auto& [title, symbol] = expected[static_cast<std::size_t>(destination)];
        EXPECT_EQ(linkDestinationTitleKey(destination), title);
        EXPECT_EQ(linkDestinationSymbol(destination), symbol);
    }
}

}  // namespace
}  // namespace vantely
