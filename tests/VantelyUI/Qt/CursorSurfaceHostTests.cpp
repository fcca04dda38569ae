/*
 * Drives the cursor host through its public calls and checks the state, artwork and counters that
 * result. Work follows one path: a rig binds the host to a connection and display, updates are
 * applied under the matching context, and the test then reads the host back. Tables cover the
 * state transitions, the refused calls and the rebinds, while the single tests cover counting,
 * fallback, artwork source, presentation and widget stacking. Refusals are checked by comparing
 * snapshots taken before and after the call.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "VantelyUI/Qt/CursorOverlayView.hpp"
#include "tests/VantelyUI/Qt/CursorHostTesting.hpp"

namespace vantely {
namespace {

using testing::catalogArrowBitmap;
using testing::CursorHostRig;
using testing::CursorHostSnapshot;
using testing::cursorTestConnection;
using testing::cursorTestDisplay;
using testing::solidCursorBitmap;
using Owner = RemoteCursorOwnership;
using Seen = RemoteCursorVisibility;

// Builds a new bitmap on each call, with the same pixels and hotspot, so applying it twice tests
// that shapes are compared by content and not by identity.
RemoteCursorUpdate cursorHostTestShape() { return RemoteCursorUpdate::shape(solidCursorBitmap(32, 32, 4, 4)); }

// What the layer holds after an update.
enum class CursorHostTestPicture { none, bitmap, arrow };

// One row of the state table: the updates in before bring a newly bound host to the starting
// state, update is the step under test, and the rest is what must hold afterwards. revisionChange
// counts that last step alone.
struct CursorTransitionCase {
    std::string name;
    std::vector<RemoteCursorUpdate> before;
    RemoteCursorUpdate update;
    Owner ownership;
    Seen visibility;
    CursorHostTestPicture picture;
    std::uint64_t revisionChange;
    bool usesFallback;
};

class CursorSurfaceHostTransitions : public ::testing::TestWithParam<CursorTransitionCase> {};

TEST_P(CursorSurfaceHostTransitions, FollowsTheStateTable) {
    const auto& row = GetParam();
    CursorHostRig rig;
    rig.bind();
    for (const auto& update : row.before) ASSERT_TRUE(rig.apply(update));
    // Taken after the preparing updates, since those may raise the revision themselves. For
    // visibleAgainWithImage the shape and the hide have already counted, and the row expects just
    // the one step for becoming visible.
    const auto revision = rig.host->state().revision;

    // Updates that change nothing are still accepted: true means the update belonged to this
    // binding and was valid, not that the state moved.
    EXPECT_TRUE(rig.apply(row.update));

    const auto& state = rig.host->state();
    EXPECT_EQ(state.ownership, row.ownership);
    EXPECT_EQ(state.visibility, row.visibility);
    EXPECT_EQ(state.revision - revision, row.revisionChange);
    EXPECT_EQ(state.context, rig.context());
    EXPECT_EQ(rig.host->usesFallback(), row.usesFallback);
    switch (row.picture) {
        case CursorHostTestPicture::none:
            // Both are checked because either kind of artwork, remote pixels or a catalog entry,
            // would leave one of them set.
            EXPECT_FALSE(rig.host->artworkPixelSize());
            EXPECT_FALSE(rig.host->localArtworkID());
            break;
        case CursorHostTestPicture::bitmap:
            EXPECT_EQ(rig.host->artworkPixelSize(), (RemotePixelSize{32, 32}));
            EXPECT_FALSE(rig.host->localArtworkID());
            // The filter tells the two kinds of artwork apart on the layer itself: remote pixels
            // are drawn with nearest and catalog artwork with linear.
            EXPECT_EQ(rig.host->overlay().cursor().filter, CursorLayer::Filter::nearest);
            break;
        case CursorHostTestPicture::arrow:
            EXPECT_EQ(rig.host->localArtworkID(), "arrowcursor");
            EXPECT_EQ(rig.host->overlay().cursor().filter, CursorLayer::Filter::linear);
            break;
    }
}

const auto cursorHostShapeUpdate = cursorHostTestShape();
const auto cursorHostPosition = RemoteCursorUpdate::position({100, 200});

// The revision rises by at most one per update, however many fields change: the first shape sets
// both ownership and visibility and counts 1. Setting the unknown owner again counts 0 on a new
// host, but 1 when it ends a fallback, although ownership and visibility read the same before and
// after. Showing the fallback arrow counts 0, and it is taken up only while visibility is unknown
// and no surface image is in place.
INSTANTIATE_TEST_SUITE_P(
    Rows, CursorSurfaceHostTransitions,
    ::testing::Values(
        CursorTransitionCase{"shapeShowsTheBitmap", {}, cursorHostShapeUpdate, Owner::surface, Seen::visible,
                             CursorHostTestPicture::bitmap, 1, false},
        CursorTransitionCase{"sameShapeAgainChangesNothing", {cursorHostShapeUpdate}, cursorHostShapeUpdate, Owner::surface,
                             Seen::visible, CursorHostTestPicture::bitmap, 0, false},
        CursorTransitionCase{"shapeEndsTheFallback", {RemoteCursorUpdate::fallbackArrow()}, cursorHostShapeUpdate,
                             Owner::surface, Seen::visible, CursorHostTestPicture::bitmap, 1, false},
        CursorTransitionCase{"visibleWithoutImageIsHidden", {}, RemoteCursorUpdate::visibility(true), Owner::unknown,
                             Seen::hidden, CursorHostTestPicture::none, 1, false},
        CursorTransitionCase{"visibleAgainWithImage", {cursorHostShapeUpdate, RemoteCursorUpdate::visibility(false)},
                             RemoteCursorUpdate::visibility(true), Owner::surface, Seen::visible,
                             CursorHostTestPicture::bitmap, 1, false},
        CursorTransitionCase{"invisibleKeepsTheImage", {cursorHostShapeUpdate}, RemoteCursorUpdate::visibility(false),
                             Owner::surface, Seen::hidden, CursorHostTestPicture::bitmap, 1, false},
        CursorTransitionCase{"invisibleTwiceCountsNoRevision", {cursorHostShapeUpdate, RemoteCursorUpdate::visibility(false)},
                             RemoteCursorUpdate::visibility(false), Owner::surface, Seen::hidden,
                             CursorHostTestPicture::bitmap, 0, false},
        CursorTransitionCase{"visibilityLeavesTheFallback", {RemoteCursorUpdate::fallbackArrow()},
                             RemoteCursorUpdate::visibility(true), Owner::unknown, Seen::visible,
                             CursorHostTestPicture::arrow, 1, true},
        CursorTransitionCase{"compositedDropsTheImage", {cursorHostShapeUpdate},
                             RemoteCursorUpdate::ownership(Owner::composited), Owner::composited, Seen::unknown,
                             CursorHostTestPicture::none, 1, false},
        CursorTransitionCase{"sameOwnerUnknownIsNoChange", {}, RemoteCursorUpdate::ownership(Owner::unknown),
                             Owner::unknown, Seen::unknown, CursorHostTestPicture::none, 0, false},
        CursorTransitionCase{"ownerEndsTheFallback", {RemoteCursorUpdate::fallbackArrow()},
                             RemoteCursorUpdate::ownership(Owner::unknown), Owner::unknown, Seen::unknown,
                             CursorHostTestPicture::none, 1, false},
        CursorTransitionCase{"hiddenDropsTheImage", {cursorHostShapeUpdate}, RemoteCursorUpdate::hidden(), Owner::surface,
                             Seen::hidden, CursorHostTestPicture::none, 1, false},
        CursorTransitionCase{"hiddenTwiceIsNoChange", {RemoteCursorUpdate::hidden()}, RemoteCursorUpdate::hidden(),
                             Owner::surface, Seen::hidden, CursorHostTestPicture::none, 0, false},
        CursorTransitionCase{"fallbackWhileUnknownShowsTheArrow", {}, RemoteCursorUpdate::fallbackArrow(),
                             Owner::unknown, Seen::unknown, CursorHostTestPicture::arrow, 0, true},
        CursorTransitionCase{"fallbackWhileTheSurfaceDrawsIsIgnored", {cursorHostShapeUpdate},
                             RemoteCursorUpdate::fallbackArrow(), Owner::surface, Seen::visible,
                             CursorHostTestPicture::bitmap, 0, false},
        CursorTransitionCase{"fallbackWhileHiddenIsIgnored", {RemoteCursorUpdate::visibility(false)},
                             RemoteCursorUpdate::fallbackArrow(), Owner::unknown, Seen::hidden,
                             CursorHostTestPicture::none, 0, false},
        CursorTransitionCase{"positionChangesNoState", {cursorHostShapeUpdate}, cursorHostPosition, Owner::surface,
                             Seen::visible, CursorHostTestPicture::bitmap, 0, false}),
    [](const auto& info) { return info.param.name; });

// A call that the host must refuse. act returns the host's own answer, so a row needs no
// expectations of its own.
struct CursorFailureCase {
    std::string name;
    std::function<bool(CursorHostRig&)> act;
};

class CursorSurfaceHostFailures : public ::testing::TestWithParam<CursorFailureCase> {};

TEST_P(CursorSurfaceHostFailures, RefuseAndChangeNothing) {
    CursorHostRig rig;
    // The region is smaller than the desktop and away from its corner, so the rows can tell the
    // two bounds apart: it covers columns 100 to 899 and rows 100 to 699 of a 1920 × 1080 desktop.
    rig.display = cursorTestDisplay({100, 100, {800, 600}});
    rig.bind();
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({300, 300})));
    // The snapshot is taken with a shape and a position in place, so that a refused call which
    // cleared the cursor, moved it or raised a counter would make the two snapshots differ.
    const CursorHostSnapshot before(*rig.host);

    EXPECT_FALSE(GetParam().act(rig));

    EXPECT_EQ(CursorHostSnapshot(*rig.host), before);
}

// The rig's own context with the generation one higher and the connection and display unchanged,
// so a refusal can only come from the generation.
RemoteInputContext cursorHostOtherGeneration(const CursorHostRig& rig) {
    auto context = rig.context();
    ++context.displayGeneration;
    return context;
}

// Remote positions are held to the whole desktop, local moves to the shown region. Both bounds
// leave out their far edge: x = 1920 is refused on a desktop 1920 wide, and a local x of 900 is
// refused because the region ends at 100 + 800. In each bounds row but the last, just one
// coordinate is out of range, so neither check can stand in for the other.
INSTANTIATE_TEST_SUITE_P(
    Rows, CursorSurfaceHostFailures,
    ::testing::Values(
        CursorFailureCase{"updateForAnotherGeneration",
                          [](CursorHostRig& rig) {
                              return rig.host->apply(RemoteCursorUpdate::hidden(), cursorHostOtherGeneration(rig));
                          }},
        CursorFailureCase{"updateForAnotherConnection",
                          [](CursorHostRig& rig) {
                              auto context = rig.context();
                              context.connectionID = cursorTestConnection(2);
                              return rig.host->apply(RemoteCursorUpdate::visibility(false), context);
                          }},
        CursorFailureCase{"updateForAnotherDisplay",
                          [](CursorHostRig& rig) {
                              auto context = rig.context();
                              context.displayID = 2;
                              return rig.host->apply(cursorHostTestShape(), context);
                          }},
        CursorFailureCase{"localMoveForAnotherGeneration",
                          [](CursorHostRig& rig) {
                              return rig.host->moveLocally(400, 400, cursorHostOtherGeneration(rig));
                          }},
        CursorFailureCase{"positionAtTheDesktopWidth",
                          [](CursorHostRig& rig) { return rig.apply(RemoteCursorUpdate::position({1920, 10})); }},
        CursorFailureCase{"positionAtTheDesktopHeight",
                          [](CursorHostRig& rig) { return rig.apply(RemoteCursorUpdate::position({10, 1080})); }},
        CursorFailureCase{"negativePosition",
                          [](CursorHostRig& rig) { return rig.apply(RemoteCursorUpdate::position({-1, 10})); }},
        CursorFailureCase{"localMoveLeftOfTheRegion",
                          [](CursorHostRig& rig) { return rig.host->moveLocally(99, 400, rig.context()); }},
        CursorFailureCase{"localMoveAboveTheRegion",
                          [](CursorHostRig& rig) { return rig.host->moveLocally(400, 99, rig.context()); }},
        CursorFailureCase{"localMovePastTheRegion",
                          [](CursorHostRig& rig) { return rig.host->moveLocally(900, 400, rig.context()); }},
        CursorFailureCase{"localMoveBelowTheRegion",
                          [](CursorHostRig& rig) { return rig.host->moveLocally(400, 700, rig.context()); }},
        CursorFailureCase{"localMoveAtTheFarthestInteger",
                          [](CursorHostRig& rig) {
                              // Values at the ends of the integer range catch bounds arithmetic
                              // that overflows: taking the region's origin of 100 from INT64_MIN
                              // would wrap or be undefined.
                              return rig.host->moveLocally(INT64_MAX, INT64_MIN, rig.context());
                          }}),
    [](const auto& info) { return info.param.name; });

// Until a connection and a display are both configured there is no context to match, so even a
// context built from the rig's own values is refused.
TEST(CursorSurfaceHost, RefusesEverythingBeforeABinding) {
    CursorHostRig rig;
    const CursorHostSnapshot before(*rig.host);
    EXPECT_FALSE(rig.apply(cursorHostTestShape()));
    EXPECT_FALSE(rig.apply(RemoteCursorUpdate::fallbackArrow()));
    EXPECT_FALSE(rig.host->moveLocally(10, 10, rig.context()));
    // A display without a connection binds no context either.
    rig.host->configure(std::nullopt, rig.display, true);
    EXPECT_FALSE(rig.apply(RemoteCursorUpdate::hidden()));
    // One comparison at the end covers all the refused calls, since any counter or state they
    // touched would still show here.
    EXPECT_EQ(CursorHostSnapshot(*rig.host), before);
}

// Mapping is the only thing withheld here: the display shows the full desktop, the host is
// presenting, and a shape and a position inside the region are applied.
TEST(CursorSurfaceHost, RefusesLocalMovesWithoutPointerMapping) {
    CursorHostRig rig;
    rig.display = cursorTestDisplay({0, 0, {1920, 1080}}, 1, false);
    rig.bind();
    EXPECT_FALSE(rig.host->moveLocally(10, 10, rig.context()));
    EXPECT_EQ(rig.host->localMoves(), 0);
    // A remote position is still recorded, but nothing can be drawn there.
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::position({10, 10})));
    EXPECT_TRUE(rig.host->isCursorHidden());
}

TEST(CursorSurfaceHost, CountsPositionsAndLocalMovesWithoutImageWork) {
    CursorHostRig rig;
    rig.display = cursorTestDisplay({100, 100, {800, 600}});
    rig.bind();
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    // Each accepted shape counts as an update, but an equal bitmap reuses the image already made.
    // The two numbers are kept apart so that repeated shapes can be seen to cost no image work.
    EXPECT_EQ(rig.host->shapeUpdates(), 2);
    EXPECT_EQ(rig.host->imageCreations(), 1);

    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::position({300, 300})));
    EXPECT_FALSE(rig.host->isCursorHidden());
    // The region's first and last pixels, (100, 100) and (899, 699), are both accepted, which pins
    // the inclusive side of the bounds that the failure table tests from outside.
    EXPECT_TRUE(rig.host->moveLocally(100, 100, rig.context()));
    EXPECT_TRUE(rig.host->moveLocally(899, 699, rig.context()));
    EXPECT_EQ(rig.host->position(), (RemotePointerPosition{899, 699}));
    // The last desktop column lies outside the shown region: taken, not drawn.
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::position({1919, 0})));
    EXPECT_TRUE(rig.host->isCursorHidden());

    // The two remote positions are (300, 300) and (1919, 0), and the latter counts although it is
    // not drawn. Local moves have their own counter, and neither kind makes an image or raises the
    // revision, which stays at the 1 from the first shape.
    EXPECT_EQ(rig.host->positionUpdates(), 2);
    EXPECT_EQ(rig.host->localMoves(), 2);
    EXPECT_EQ(rig.host->imageCreations(), 1);
    EXPECT_EQ(rig.host->state().revision, 1u);
}

// The repeated visibility(false) counts again although it changes no state, and the hidden update
// makes three. The visibility(true) between them is not counted, even though with no image the
// cursor stays hidden.
TEST(CursorSurfaceHost, CountsHidesOfBothKinds) {
    CursorHostRig rig;
    rig.bind();
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::visibility(false)));
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::visibility(false)));
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::visibility(true)));
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::hidden()));
    EXPECT_EQ(rig.host->hideUpdates(), 3);
}

TEST(CursorSurfaceHost, GenerationOnlyReconfigureKeepsTheCursor) {
    CursorHostRig rig;
    rig.bind();
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({100, 200})));
    // Hiding and showing again leaves the cursor visible but with a hide counted and the revision
    // at 3, so a reset during the reconfigure could not pass unnoticed.
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::visibility(false)));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::visibility(true)));
    const CursorHostSnapshot before(*rig.host);
    const auto oldContext = rig.context();

    rig.display = cursorTestDisplay({0, 0, {1920, 1080}}, 2);
    // The generation is the only part of the display that differs. Presenting is passed as false
    // on purpose: the expectation below is that such a call leaves the host presenting.
    rig.host->configure(rig.connection, rig.display, false);

    CursorHostSnapshot after(*rig.host);
    EXPECT_EQ(after.state.context, rig.context());
    // The context is the one field allowed to change. Once it has been checked, the old one is put
    // back so that a single comparison covers everything else, counters included.
    after.state.context = before.state.context;
    EXPECT_EQ(after, before);
    EXPECT_TRUE(rig.host->isPresenting());
    // The old generation is refused as soon as the new one is bound, so updates still on their way
    // for the earlier display cannot move the cursor.
    EXPECT_FALSE(rig.host->apply(RemoteCursorUpdate::position({1, 1}), oldContext));
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::position({1, 1})));
}

// A change of binding that must start the cursor afresh. Rows add their own expectations inside
// rebind where the new binding has something particular to show.
struct CursorRebindCase {
    std::string name;
    std::function<void(CursorHostRig&)> rebind;
};

class CursorSurfaceHostRebinds : public ::testing::TestWithParam<CursorRebindCase> {};

TEST_P(CursorSurfaceHostRebinds, ResetTheCursorButNotTheInstallCount) {
    CursorHostRig rig;
    rig.bind();
    // Raises each of the four update counters once and leaves a shape, a position and a hidden
    // state behind, so that every value checked after the rebind had something to reset.
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({100, 200})));
    ASSERT_TRUE(rig.host->moveLocally(10, 20, rig.context()));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::visibility(false)));
    rig.host->setCursorViewportScale(2.0);

    GetParam().rebind(rig);

    const auto& host = *rig.host;
    EXPECT_EQ(host.state().revision, 0u);
    EXPECT_EQ(host.state().ownership, Owner::unknown);
    EXPECT_EQ(host.state().visibility, Seen::unknown);
    EXPECT_FALSE(host.state().size);
    EXPECT_FALSE(host.state().hotspot);
    EXPECT_FALSE(host.position());
    EXPECT_FALSE(host.artworkPixelSize());
    EXPECT_TRUE(host.overlay().cursor().contents.isNull());
    EXPECT_TRUE(host.isCursorHidden());
    // Each of these stood at 1 before the rebind. They are counts, so a sum of zero means that all
    // four were cleared.
    EXPECT_EQ(host.shapeUpdates() + host.positionUpdates() + host.localMoves() + host.hideUpdates(), 0);
    // The number of images made belongs to the host and not to the binding, so it keeps the 1 from
    // the first shape. The viewport scale set by the caller survives in the same way.
    EXPECT_EQ(host.imageCreations(), 1);
    EXPECT_EQ(host.cursorViewportScale(), 2.0);
}

// Each row keeps the display generation at 1 where it has a display, so the reset comes from the
// changed region, connection or mapping. Unlike a change of generation alone, the new region also
// takes the presenting flag it is given.
INSTANTIATE_TEST_SUITE_P(
    Rows, CursorSurfaceHostRebinds,
    ::testing::Values(
        CursorRebindCase{"newVisibleRegion",
                         [](CursorHostRig& rig) {
                             rig.display = cursorTestDisplay({0, 0, {960, 540}});
                             rig.host->configure(rig.connection, rig.display, false);
                             EXPECT_EQ(rig.host->state().context, rig.context());
                             EXPECT_FALSE(rig.host->isPresenting());
                         }},
        CursorRebindCase{"newConnection",
                         [](CursorHostRig& rig) {
                             rig.connection = cursorTestConnection(2);
                             rig.host->configure(rig.connection, rig.display, true);
                             EXPECT_EQ(rig.host->state().context, rig.context());
                         }},
        CursorRebindCase{"pointerMappingLost",
                         [](CursorHostRig& rig) {
                             rig.display = cursorTestDisplay({0, 0, {1920, 1080}}, 1, false);
                             rig.host->configure(rig.connection, rig.display, true);
                         }},
        CursorRebindCase{"noDisplay",
                         [](CursorHostRig& rig) {
                             rig.host->configure(rig.connection, std::nullopt, true);
                             EXPECT_FALSE(rig.host->state().context);
                             EXPECT_FALSE(rig.host->display());
                         }}),
    [](const auto& info) { return info.param.name; });

// The source is remote, yet the arrow comes from the catalog: the fallback has no remote pixels to
// draw, so it does not depend on the chosen source.
TEST(CursorSurfaceHost, FallbackArrowShowsTheCatalogArrowAtItsHotspot) {
    CursorHostRig rig(CursorArtworkSource::remote);
    rig.bind();
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::fallbackArrow()));
    EXPECT_TRUE(rig.host->usesFallback());
    EXPECT_EQ(rig.host->localArtworkID(), "arrowcursor");
    EXPECT_EQ(rig.host->imageCreations(), 1);
    EXPECT_TRUE(rig.host->isCursorHidden()) << "no position yet";
    // Already in place: nothing is installed twice.
    EXPECT_TRUE(rig.apply(RemoteCursorUpdate::fallbackArrow()));
    EXPECT_EQ(rig.host->imageCreations(), 1);

    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({100, 200})));
    // 960 × 540 showing 1920 × 1080 at backing scale 1: the arrow keeps one
    // point per pixel and its (5, 5) tip lands on (50, 100) from the top left.
    EXPECT_FALSE(rig.host->isCursorHidden());
    EXPECT_EQ(rig.host->cursorScale(), 1.0);
    EXPECT_EQ(rig.host->cursorFrame(), QRectF(45, 540 - 95 - 32, 32, 32));
    // Neither the fallback nor the position counts as a change of the remote state, so the
    // revision is still what the binding set.
    EXPECT_EQ(rig.host->state().revision, 0u);
}

// Sends the same recognised bitmap under both sources. The pixel size is 32 × 32 either way at
// backing scale 1, so the artwork identifier and the filter are what tell the catalog's picture
// from the remote one.
TEST(CursorSurfaceHost, LocalSourceDrawsRecognisedCursorsFromTheCatalog) {
    struct Row {
        CursorArtworkSource source;
        std::optional<std::string> artwork;
        CursorLayer::Filter filter;
    };
    for (const auto& row : {Row{CursorArtworkSource::local, "arrowcursor", CursorLayer::Filter::linear},
                            Row{CursorArtworkSource::remote, std::nullopt, CursorLayer::Filter::nearest}}) {
        SCOPED_TRACE(caseName(row.source));
        CursorHostRig rig(row.source);
        rig.bind();
        ASSERT_TRUE(rig.apply(RemoteCursorUpdate::shape(testing::catalogArrowBitmap())));
        EXPECT_EQ(rig.host->localArtworkID(), row.artwork);
        EXPECT_EQ(rig.host->overlay().cursor().filter, row.filter);
        EXPECT_EQ(rig.host->artworkPixelSize(), (RemotePixelSize{32, 32}));
        EXPECT_FALSE(rig.host->usesFallback());
        // An unknown bitmap falls back to the remote pixels whatever the source.
        ASSERT_TRUE(rig.apply(cursorHostTestShape()));
        EXPECT_FALSE(rig.host->localArtworkID());
        EXPECT_EQ(rig.host->overlay().cursor().filter, CursorLayer::Filter::nearest);
    }
}

TEST(CursorSurfaceHost, HiddenPolicyHidesAnOtherwiseVisibleCursor) {
    CursorHostRig rig;
    rig.bind();
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({100, 200})));
    ASSERT_FALSE(rig.host->isCursorHidden());

    rig.host->setPresentationPolicy(RemoteCursorPresentationPolicy::hidden);
    // Setting the policy is followed by an explicit position update here, and the visibility is
    // read after that.
    rig.host->updateCursorPosition();
    EXPECT_TRUE(rig.host->isCursorHidden());
    // The policy affects drawing alone: the move is accepted and recorded while hidden, so the
    // cursor can come back at (300, 300) once the policy is automatic.
    EXPECT_TRUE(rig.host->moveLocally(300, 300, rig.context()));
    EXPECT_TRUE(rig.host->isCursorHidden());

    rig.host->setPresentationPolicy(RemoteCursorPresentationPolicy::automatic);
    rig.host->updateCursorPosition();
    EXPECT_FALSE(rig.host->isCursorHidden());
}

TEST(CursorSurfaceHost, ShowsTheCursorOnlyWhilePresenting) {
    CursorHostRig rig;
    rig.host->configure(rig.connection, rig.display, false);
    ASSERT_TRUE(rig.apply(cursorHostTestShape()));
    ASSERT_TRUE(rig.apply(RemoteCursorUpdate::position({100, 200})));
    EXPECT_TRUE(rig.host->isCursorHidden());
    // Repeating the same connection and display with presenting turned on keeps the shape and
    // position already applied, so the cursor appears without any further update.
    rig.host->configure(rig.connection, rig.display, true);
    EXPECT_FALSE(rig.host->isCursorHidden());
}

// The content widget is created without a parent and becomes a child of the host, which then
// deletes it as Qt parents do. Child order is also stacking order, so the overlay must come second
// to be drawn on top.
TEST(CursorSurfaceHost, StacksTheContentUnderAnOverlayThatLetsTheMouseThrough) {
    auto* content = new QWidget;
    CursorSurfaceHost host(content, CursorArtworkSource::local);
    EXPECT_EQ(host.size(), QSize(0, 0));
    host.resize(300, 200);
    host.show();
    const auto children = host.children();
    ASSERT_EQ(children.size(), 2);
    EXPECT_EQ(children[0], content);
    EXPECT_EQ(children[1], &host.overlay());
    EXPECT_TRUE(host.overlay().testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(content->geometry(), host.rect());
    EXPECT_EQ(host.overlay().geometry(), host.rect());
    // Qt passes over widgets that are transparent for mouse events when it looks for a child at a
    // point, so this finds the content although the overlay covers it. It looks at visible
    // children, which is why the host is shown first.
    EXPECT_EQ(host.childAt(150, 100), content);
}

}  // namespace
}  // namespace vantely
