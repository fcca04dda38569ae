/*
 * Checks how a RemoteDesktopSurface guards what passes through it. `configure` binds it to a
 * connection and a display generation; input, capture viewports and cursor updates carry a context
 * that must match that binding, or they are refused with no effect beyond the count of user acts.
 * Input that matches goes on to a sink, whose answer decides whether the local cursor follows. The
 * tables build a fresh bench for each row, so counters start from zero and no row depends on
 * another.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QWidget>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyUI/Qt/RemoteDesktopSurface.hpp"
#include "VantelyUI/Qt/RemoteDesktopView.hpp"
#include "tests/VantelyUI/Qt/RecordingInputSink.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// Two different connections, so a context can be wrong in that field alone. The parse result is
// dereferenced unchecked, which relies on the literal being a well-formed UUID.
const RemoteConnectionID surfaceTestConnection{*UUID::parse("5B1D2F4C-7A3E-4C1B-9D2E-0F6A8B7C5D31")};
const RemoteConnectionID surfaceTestOtherConnection{*UUID::parse("0C9E8D7F-6B5A-4E3D-8C2B-1A0F9E8D7C6B")};

// The region ends where the desktop does: 100 + 1920 = 2020 and 100 + 1080 = 1180. Display 7 and
// the default generation 3 are also what `surfaceTestContext` names, so they must change together.
RemoteDisplayDescriptor surfaceTestDisplay(std::uint64_t generation = 3) {
    // The visible region leaves out the desktop's left and top 100 pixels.
    return *RemoteDisplayDescriptor::create(7, generation, {2020, 1180}, {100, 100, {1920, 1080}}, true);
}

const RemoteInputContext surfaceTestContext{surfaceTestConnection, 7, 3};

/// A surface over a plain desktop widget, bound to the test connection and
/// presenting, with the capture viewport changes it reports.
struct SurfaceTestBench {
    // The callback captures `this`, so a bench has to stay where it was built; a copy or move
    // would leave the surface reporting to the old object.
    SurfaceTestBench()
        : surface(std::make_shared<RemoteDesktopSurface>(
              new QWidget, CursorArtworkSource::remote,
              [this](std::optional<RemotePixelSize> size) { viewportChanges.push_back(size); })) {
        surface->configure(surfaceTestConnection, surfaceTestDisplay(), true);
    }

    // Declared before `surface`, so it exists before the surface can report and is destroyed after
    // the bench lets go of the surface.
    std::vector<std::optional<RemotePixelSize>> viewportChanges;
    std::shared_ptr<RemoteDesktopSurface> surface;
};

RemoteScrollDelta surfaceTestScrollDelta() { return {0, -1, RemoteScrollUnits::wheelSteps, {}}; }

struct SurfaceStaleSendRow {
    const char* label;
    RemoteInputEvent event;
    RemoteInputContext context;
    std::uint64_t revisionGrowth;
};

TEST(RemoteDesktopSurfaceSend, AStaleContextNeverReachesTheSinkButUserActsStillCount) {
    // Each of these differs from the bound context (connection, 7, 3) in one field, which is
    // enough to be refused.
    const RemoteInputContext otherGeneration{surfaceTestConnection, 7, 4};
    const RemoteInputContext otherDisplay{surfaceTestConnection, 8, 3};
    const RemoteInputContext otherConnection{surfaceTestOtherConnection, 7, 3};
    const SurfaceStaleSendRow rows[] = {
        {"key press, older generation", RemoteInputEvent::key(RemoteKey::ascii('a'), true), otherGeneration, 1},
        {"key repeat, other display", RemoteInputEvent::keyRepeat(RemoteKey::ascii('a')), otherDisplay, 1},
        {"button, other connection", RemoteInputEvent::button(RemotePointerButton::primary, true, {500, 500}),
         otherConnection, 1},
        {"scroll, older generation",
         RemoteInputEvent::scroll(surfaceTestScrollDelta(), {500, 500}, RemoteScrollPhase::began), otherGeneration, 1},
        {"move, not counted", RemoteInputEvent::move({500, 500}), otherGeneration, 0},
        {"release all, not counted", RemoteInputEvent::releaseAll(), otherGeneration, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SurfaceTestBench bench;
        testing::RecordingInputSink sink;
        EXPECT_EQ(bench.surface->send(row.event, row.context, sink), RemoteInputAdmission::staleContext);
        // Keys, repeats, buttons and scrolls count as user acts even when refused; moves and
        // release-all do not. The count therefore cannot be taken from what the sink receives.
        EXPECT_EQ(bench.surface->userInteractionRevision(), row.revisionGrowth);
        EXPECT_TRUE(sink.events.empty());
        EXPECT_EQ(bench.surface->cursorPosition(), std::nullopt);
    }
}

TEST(RemoteDesktopSurfaceSend, AnUnboundSurfaceRefusesEveryContext) {
    // Without `configure` no context matches, not even the one a bench would take; the key press
    // still raises the revision to 1.
    RemoteDesktopSurface surface(new QWidget, CursorArtworkSource::remote);
    testing::RecordingInputSink sink;
    EXPECT_EQ(surface.send(RemoteInputEvent::key(RemoteKey::ascii('a'), true), surfaceTestContext, sink),
              RemoteInputAdmission::staleContext);
    EXPECT_EQ(surface.userInteractionRevision(), 1u);
    EXPECT_TRUE(sink.events.empty());
}

struct SurfacePredictionRow {
    const char* label;
    RemoteInputEvent event;
    RemoteInputAdmission answer;
    std::optional<RemotePointerPosition> predicted;
    std::uint64_t revisionGrowth;
};

TEST(RemoteDesktopSurfaceSend, TheCursorFollowsWhatTheSinkTakes) {
    const RemotePointerPosition inside{640, 480};
    const auto scroll = RemoteInputEvent::scroll(surfaceTestScrollDelta(), inside, RemoteScrollPhase::changed);
    const auto button = RemoteInputEvent::button(RemotePointerButton::secondary, true, inside);
    // A prediction needs three things: an event with a position, the answer accepted or coalesced,
    // and a point inside the visible region. The move to (50, 480) is accepted by the sink yet
    // predicts nothing, as the region starts at x = 100. The revision ignores the answer: a
    // refused button still counts 1 and an accepted move 0.
    const SurfacePredictionRow rows[] = {
        {"move accepted", RemoteInputEvent::move(inside), RemoteInputAdmission::accepted, inside, 0},
        {"move coalesced", RemoteInputEvent::move(inside), RemoteInputAdmission::coalesced, inside, 0},
        {"move backpressured", RemoteInputEvent::move(inside), RemoteInputAdmission::backpressured, std::nullopt, 0},
        {"move not focused", RemoteInputEvent::move(inside), RemoteInputAdmission::notFocused, std::nullopt, 0},
        {"move accepted outside the visible region", RemoteInputEvent::move({50, 480}), RemoteInputAdmission::accepted,
         std::nullopt, 0},
        {"button accepted", button, RemoteInputAdmission::accepted, inside, 1},
        {"button refused", button, RemoteInputAdmission::invalidTransition, std::nullopt, 1},
        {"scroll coalesced", scroll, RemoteInputAdmission::coalesced, inside, 1},
        {"scroll accepted", scroll, RemoteInputAdmission::accepted, inside, 1},
        {"scroll backpressured", scroll, RemoteInputAdmission::backpressured, std::nullopt, 1},
        {"key accepted moves nothing", RemoteInputEvent::key(RemoteKey::ascii('q'), true),
         RemoteInputAdmission::accepted, std::nullopt, 1},
        {"key repeat accepted moves nothing", RemoteInputEvent::keyRepeat(RemoteKey::ascii('q')),
         RemoteInputAdmission::accepted, std::nullopt, 1},
        {"release all accepted moves nothing", RemoteInputEvent::releaseAll(), RemoteInputAdmission::accepted,
         std::nullopt, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SurfaceTestBench bench;
        testing::RecordingInputSink sink(row.answer);
        EXPECT_EQ(bench.surface->send(row.event, surfaceTestContext, sink), row.answer);
        ASSERT_EQ(sink.events.size(), 1u);
        // Compares the kind of event alone, through the index of the held alternative; the payload
        // is not checked.
        EXPECT_EQ(sink.events.front().value().index(), row.event.value().index());
        EXPECT_EQ(sink.contexts.front(), surfaceTestContext);
        EXPECT_EQ(bench.surface->cursorPosition(), row.predicted);
        // A prediction counts as one local move, whichever kind of event caused it.
        EXPECT_EQ(bench.surface->cursorCounters().at("cursorLocalMoves"), row.predicted ? 1 : 0);
        EXPECT_EQ(bench.surface->userInteractionRevision(), row.revisionGrowth);
    }
}

struct SurfaceScaleRow {
    const char* label;
    std::optional<double> scale;
    bool accepted;
};

TEST(RemoteDesktopSurfaceCursorScale, OnlyFiniteScalesWithinTheBoundsAreTaken) {
    const double infinity = std::numeric_limits<double>::infinity();
    // Both bounds, 0.0001 and 10000, belong to the range. NaN needs its own row because `<` and
    // `>` are both false for it, so a check that rejects what is below or above the bounds would
    // let it through.
    const SurfaceScaleRow rows[] = {
        {"smallest", 0.0001, true},
        {"largest", 10000, true},
        {"one", 1, true},
        {"below the smallest", 0.00009, false},
        {"above the largest", 10000.5, false},
        {"zero", 0, false},
        {"negative", -2, false},
        {"infinity", infinity, false},
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
        {"none, back to the picture's zoom", std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SurfaceTestBench bench;
        // A known earlier value shows that a refused scale leaves the old one in place, while
        // nullopt is a valid request that clears it.
        ASSERT_TRUE(bench.surface->setCursorViewportScale(2.0));
        EXPECT_EQ(bench.surface->setCursorViewportScale(row.scale), row.accepted);
        EXPECT_EQ(bench.surface->host().cursorViewportScale(), row.accepted ? row.scale : std::optional(2.0));
        // The scale of the context form is the same rule behind a context check.
        SurfaceTestBench checked;
        EXPECT_EQ(checked.surface->setCursorViewportScale(row.scale, surfaceTestContext), row.accepted);
        // Refused for its generation, 2 where 3 is bound, although 1.5 is within the bounds; the
        // next line shows that it changed nothing.
        EXPECT_FALSE(checked.surface->setCursorViewportScale(1.5, RemoteInputContext{surfaceTestConnection, 7, 2}));
        EXPECT_EQ(checked.surface->host().cursorViewportScale(), row.accepted ? row.scale : std::nullopt);
    }
}

TEST(RemoteDesktopSurfaceCursorScale, AnExplicitScaleSetsTheCursorSize) {
    SurfaceTestBench bench;
    ASSERT_TRUE(bench.surface->setCursorViewportScale(2.0));
    // Setting the value it already has still returns true: the result tells whether the scale was
    // taken, not whether it changed.
    ASSERT_TRUE(bench.surface->setCursorViewportScale(2.0));
    bench.surface->host().resize(960, 540);
    bench.surface->host().relayout();
    EXPECT_DOUBLE_EQ(bench.surface->host().cursorScale(), 0.5);
    EXPECT_TRUE(bench.surface->setCursorViewportScale(std::nullopt));
    EXPECT_EQ(bench.surface->host().cursorViewportScale(), std::nullopt);
}

struct SurfaceCaptureViewportRow {
    const char* label;
    std::optional<RemotePixelSize> size;
    bool accepted;
};

TEST(RemoteDesktopSurfaceCaptureViewport, EachSideMustLieBetweenOneAnd65535) {
    // Either side alone can refuse the size: 65535 passes next to 1, while 65536, 0 or -1 on one
    // side fails next to a good value on the other.
    const SurfaceCaptureViewportRow rows[] = {
        {"65535 x 1", RemotePixelSize{65535, 1}, true},
        {"1 x 65535", RemotePixelSize{1, 65535}, true},
        {"2560 x 1440", RemotePixelSize{2560, 1440}, true},
        {"65536 x 1", RemotePixelSize{65536, 1}, false},
        {"1 x 65536", RemotePixelSize{1, 65536}, false},
        {"0 x 1", RemotePixelSize{0, 1}, false},
        {"1 x 0", RemotePixelSize{1, 0}, false},
        {"negative width", RemotePixelSize{-1, 1}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SurfaceTestBench bench;
        EXPECT_EQ(bench.surface->setCaptureViewport(row.size, surfaceTestContext), row.accepted);
        const auto expected = row.accepted ? row.size : std::nullopt;
        EXPECT_EQ(bench.surface->host().viewportPixels(), expected);
        const std::vector<std::optional<RemotePixelSize>> told =
            row.accepted ? std::vector{row.size} : std::vector<std::optional<RemotePixelSize>>{};
        EXPECT_EQ(bench.viewportChanges, told);
    }
}

TEST(RemoteDesktopSurfaceCaptureViewport, OnlyChangesAreToldAndAStaleContextChangesNothing) {
    SurfaceTestBench bench;
    const RemotePixelSize size{2560, 1440};
    // There is no viewport yet, so clearing it is accepted without a report.
    EXPECT_TRUE(bench.surface->setCaptureViewport(std::nullopt, surfaceTestContext));
    EXPECT_TRUE(bench.surface->setCaptureViewport(size, surfaceTestContext));
    EXPECT_TRUE(bench.surface->setCaptureViewport(size, surfaceTestContext));
    EXPECT_FALSE(
        bench.surface->setCaptureViewport(RemotePixelSize{800, 600}, RemoteInputContext{surfaceTestConnection, 7, 4}));
    EXPECT_EQ(bench.surface->host().viewportPixels(), size);
    EXPECT_TRUE(bench.surface->setCaptureViewport(std::nullopt, surfaceTestContext));
    // Five calls, two reports: the first nullopt and the repeated size change nothing, and the 800
    // x 600 request names generation 4.
    EXPECT_EQ(bench.viewportChanges, (std::vector<std::optional<RemotePixelSize>>{size, std::nullopt}));
    EXPECT_EQ(bench.surface->host().viewportPixels(), std::nullopt);
}

struct SurfaceConfigureRow {
    const char* label;
    std::optional<RemoteConnectionID> connection;
    std::optional<RemoteDisplayDescriptor> display;
    // Whether the viewport survives; that hangs on the connection, not on the display or its
    // generation.
    bool keepsViewport;
};

TEST(RemoteDesktopSurfaceConfigure, ANewConnectionClearsTheCaptureViewportButNotTheCursorScale) {
    const RemotePixelSize size{2560, 1440};
    const SurfaceConfigureRow rows[] = {
        {"same connection, new display generation", surfaceTestConnection, surfaceTestDisplay(4), true},
        {"same connection, no display", surfaceTestConnection, std::nullopt, true},
        {"new connection", surfaceTestOtherConnection, surfaceTestDisplay(), false},
        {"connection ended", std::nullopt, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        SurfaceTestBench bench;
        // The bench has already called `configure` once, and with no viewport to drop that reports
        // nothing.
        EXPECT_TRUE(bench.viewportChanges.empty());
        ASSERT_TRUE(bench.surface->setCaptureViewport(size, surfaceTestContext));
        ASSERT_TRUE(bench.surface->setCursorViewportScale(2.0));
        bench.surface->configure(row.connection, row.display, false);
        const auto expected = row.keepsViewport ? std::optional(size) : std::nullopt;
        EXPECT_EQ(bench.surface->host().viewportPixels(), expected);
        auto told = std::vector<std::optional<RemotePixelSize>>{size};
        // A dropped viewport is reported as nullopt after the size, just as an explicit clear is.
        if (!row.keepsViewport) told.push_back(std::nullopt);
        EXPECT_EQ(bench.viewportChanges, told);
        // The cursor scale outlives the connection: 2.0 remains in all four rows, including the
        // one where the connection ends.
        EXPECT_EQ(bench.surface->host().cursorViewportScale(), 2.0);
    }
}

TEST(RemoteDesktopSurfaceConfigure, ANewConnectionWithoutAViewportTellsNothing) {
    SurfaceTestBench bench;
    bench.surface->configure(surfaceTestOtherConnection, surfaceTestDisplay(), true);
    bench.surface->configure(std::nullopt, std::nullopt, false);
    EXPECT_TRUE(bench.viewportChanges.empty());
}

// Opaque white with the hot spot at (4, 4). The byte count, 32 × 32 × 4 = 4096, has to fit the
// size, as the result is dereferenced unchecked.
RemoteCursorImage surfaceTestCursor() { return *RemoteCursorImage::create(32, 32, 4, 4, Bytes(32 * 32 * 4, 0xff)); }

TEST(RemoteDesktopSurfaceCursor, ReadsTheHostsCursorAsItIsDrawn) {
    SurfaceTestBench bench;
    RemoteDesktopView view(bench.surface);
    view.resize(960, 540);
    view.show();
    // The frames below are worked out for this size, so the test waits until the view has passed
    // it on to the host.
    ASSERT_TRUE(testing::processEventsUntil([&] { return bench.surface->host().size() == QSize(960, 540); }));

    EXPECT_TRUE(bench.surface->apply(RemoteCursorUpdate::shape(surfaceTestCursor()), surfaceTestContext));
    EXPECT_FALSE(bench.surface->apply(RemoteCursorUpdate::hidden(), RemoteInputContext{surfaceTestConnection, 7, 4}));
    EXPECT_TRUE(bench.surface->apply(RemoteCursorUpdate::position({300, 500}), surfaceTestContext));
    EXPECT_EQ(bench.surface->cursorState().ownership, RemoteCursorOwnership::surface);
    EXPECT_EQ(bench.surface->cursorState().revision, 1u);
    EXPECT_EQ(bench.surface->cursorPosition(), (RemotePointerPosition{300, 500}));
    EXPECT_TRUE(bench.surface->isCursorVisible());
    EXPECT_FALSE(bench.surface->isCursorLayerHidden());
    EXPECT_FALSE(bench.surface->usesFallbackCursor());
    EXPECT_EQ(bench.surface->cursorImageCreations(), 1);
    EXPECT_EQ(bench.surface->cursorArtworkPixelSize(), (RemotePixelSize{32, 32}));
    EXPECT_EQ(bench.surface->localCursorArtwork(), std::nullopt);
    // Scale 0.5 and one cursor pixel a point: x = 0.5 × 200 − 4, top = 0.5 × 400 − 4.
    EXPECT_EQ(bench.surface->cursorFrame(), QRectF(96, 540 - 196 - 32, 32, 32));
    // The frame above counts y from the bottom: the top edge lies at 196, so y = 540 − 196 − 32 =
    // 312.
    EXPECT_EQ(bench.surface->cursorFrameInOverlay(), bench.surface->cursorFrame());
    EXPECT_EQ(bench.surface->visibleCursorFrame(), bench.surface->cursorFrame());

    // At the visible region's corner the cursor reaches past the picture.
    EXPECT_TRUE(bench.surface->moveCursorLocally(100, 100, surfaceTestContext));
    // x = 99 lies one pixel left of the region: the move is refused, not clamped to 100.
    EXPECT_FALSE(bench.surface->moveCursorLocally(99, 100, surfaceTestContext));
    // The corner maps to (0, 0); less the hot spot that is (-4, -4), and y from the bottom is 540
    // + 4 − 32 = 512. Cut to the picture, 4 pixels go at the left and 4 at the top, which leaves
    // 28 x 28.
    EXPECT_EQ(bench.surface->cursorFrame(), QRectF(-4, 512, 32, 32));
    EXPECT_EQ(bench.surface->visibleCursorFrame(), QRectF(0, 512, 28, 28));

    // The policy hides the layer without discarding the cursor, so `automatic` brings it back with
    // no new update from the remote side.
    bench.surface->setCursorPresentationPolicy(RemoteCursorPresentationPolicy::hidden);
    EXPECT_EQ(bench.surface->cursorPresentationPolicy(), RemoteCursorPresentationPolicy::hidden);
    EXPECT_TRUE(bench.surface->isCursorLayerHidden());
    bench.surface->setCursorPresentationPolicy(RemoteCursorPresentationPolicy::automatic);
    EXPECT_TRUE(bench.surface->isCursorVisible());

    EXPECT_TRUE(bench.surface->apply(RemoteCursorUpdate::visibility(false), surfaceTestContext));
    EXPECT_FALSE(bench.surface->isCursorVisible());
    // Refused calls leave no trace here: the stale hide and the move to 99 are not counted, nor is
    // hiding by policy. The one hide is the visibility update.
    EXPECT_EQ(bench.surface->cursorCounters(),
              (RemoteDesktopSurface::CursorCounters{
                  {"cursorShapes", 1}, {"cursorRemotePositions", 1}, {"cursorLocalMoves", 1}, {"cursorHides", 1}}));
}

TEST(RemoteDesktopSurfaceIdentity, EachSurfaceHasItsOwnIdentityAndKeepsItsDesktop) {
    // The host becomes the desktop's parent and so deletes it along with itself; the raw pointer
    // is good while `first` lives.
    auto* desktop = new QWidget;
    RemoteDesktopSurface first(desktop, CursorArtworkSource::local);
    RemoteDesktopSurface second(nullptr, CursorArtworkSource::remote);
    EXPECT_NE(first.id(), second.id());
    EXPECT_EQ(first.platformView(), &first.host());
    EXPECT_EQ(first.host().content(), desktop);
    EXPECT_EQ(desktop->parentWidget(), first.platformView());
    EXPECT_EQ(first.host().artworkSource(), CursorArtworkSource::local);
    EXPECT_NE(second.host().content(), nullptr);
    EXPECT_EQ(first.userInteractionRevision(), 0u);
}

}  // namespace
}  // namespace vantely
