/*
 * Checks which error a surface-backed experience gives when a preview capture is refused, and
 * where its surface comes from. A thin subclass stubs out the session operations, so the base
 * class is what gets exercised. The capture tests start the request on one executor and install a
 * second one as the main executor, which the loop helper runs later by hand. Installing comes
 * before the experience is built, because the helper object is declared first in those tests.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemotePreviewCaptureError.hpp"
#include "VantelyUI/Qt/RemoteDesktopView.hpp"
#include "VantelyUI/Qt/SurfaceBackedExperience.hpp"
#include "tests/VantelyClient/MainLoopScenarios.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

// The numbers 2 and 5 in the context below are the ones the tests pass to
// RemoteDisplayDescriptor::create, so a surface configured that way matches this context.
const RemoteConnectionID experienceTestConnection{*UUID::parse("2E7C1B9A-4D3F-4A8E-B6C5-9F0D1E2A3B4C")};
const RemoteInputContext experienceTestContext{experienceTestConnection, 2, 5};

/// An experience with only its surface: the session operations are not
/// what these tests look at.
class SurfaceOnlyExperience final : public SurfaceBackedExperience {
public:
    template <class... Arguments>
    explicit SurfaceOnlyExperience(Arguments&&... arguments)
        : SurfaceBackedExperience(std::forward<Arguments>(arguments)...) {}

    // Throwing turns an unexpected session call into a visible test failure instead of a made-up
    // snapshot or connection.
    RemoteDesktopSnapshot snapshot() const override { throw std::logic_error("no session"); }
    runtime::SubscriberStream<RemoteDesktopSnapshot> snapshots() override { throw std::logic_error("no session"); }
    RemoteConnectionID connect(const RemoteConnectionRequest&) override { throw std::logic_error("no session"); }
    Async<void> respond(RemoteChallengeID, RemoteChallengeResponse) override { co_return; }
    Async<void> disconnect() override { co_return; }
    Async<void> setApplicationActivity(RemoteApplicationActivity) override { co_return; }
    bool isDesktopVisible(RemoteConnectionID) const override { return false; }
};

/// A main loop installed as the main executor and another one, both run by
/// the test.
class ExperienceTestMainLoop {
public:
    ExperienceTestMainLoop() : installation_(runtime::MainActor::install(main_.get_executor())) {}

    /// How a capture asked for away from the main executor ended: its
    /// refusal, or nothing for a preview. It must need the main executor.
    std::optional<RemotePreviewCaptureError> capture(RemoteDesktopExperience& experience, RemoteInputContext context,
                                                     std::int64_t maxPixelSize) {
        std::optional<RemotePreviewCaptureError> refusal;
        // The lambda captures the locals and parameters by reference, so the task has to be
        // finished before this method returns.
        auto task = runtime::spawn(elsewhere_.get_executor(), [&]() -> asio::awaitable<void> {
            try {
                auto capturing = experience.capturePreview(context, maxPixelSize);
                co_await std::move(capturing);
            } catch (const Failure<RemotePreviewCaptureError>& failure) {
                refusal = failure.code();
            }
        });
        // An io_context that ran out of work stays stopped and its poll returns 0 until it is
        // restarted. The loop therefore restarts after each round that ran something, and ends
        // when a round runs nothing.
        elsewhere_.restart();
        while (elsewhere_.poll() > 0) elsewhere_.restart();
        // Nothing has run main_ up to here, so a task that is already finished would have done its
        // work without the main executor.
        EXPECT_FALSE(task.isFinished()) << "the capture ended without the main executor";
        // Both contexts are run now, since the capture may hop to the main executor and then
        // resume on the one it started from.
        testing::pollUntilFinished(task, {&main_, &elsewhere_});
        return refusal;
    }

private:
    asio::io_context main_;
    asio::io_context elsewhere_;
    // Declared after main_, whose executor it installs: it is built once that context exists and
    // is destroyed before it.
    runtime::MainActor::Installation installation_;
};

struct ExperienceCaptureRow {
    const char* label;
    bool bound;
    RemoteInputContext context;
    bool presenting;
    bool shown;
    std::int64_t maxPixelSize;
    RemotePreviewCaptureError refusal;
};

TEST(SurfaceBackedExperienceCapture, RefusesInTheOrderOfItsChecks) {
    using enum RemotePreviewCaptureError;
    // Same connection and first number as the configured surface, but 4 where that has 5, which is
    // enough to make the context stale.
    const RemoteInputContext olderGeneration{experienceTestConnection, 2, 4};
    // Rows that break two rules at once pin the order: a stale context with 1281 pixels reports
    // staleContext, and an unpresented desktop with 1281 pixels reports notReady. The sizes 1 and
    // 1280 are the accepted ends of the range, so those rows pass the earlier checks and end in
    // unavailable.
    const ExperienceCaptureRow rows[] = {
        {"stale context", true, olderGeneration, true, true, 1280, staleContext},
        {"stale before not ready", true, olderGeneration, false, false, 1281, staleContext},
        {"surface never bound", false, experienceTestContext, true, true, 1280, staleContext},
        {"before presentation", true, experienceTestContext, false, true, 1280, notReady},
        {"not in a shown window", true, experienceTestContext, true, false, 1280, notReady},
        {"not ready before an invalid size", true, experienceTestContext, false, true, 1281, notReady},
        {"1281 pixels", true, experienceTestContext, true, true, 1281, invalidSize},
        {"0 pixels", true, experienceTestContext, true, true, 0, invalidSize},
        {"1280 pixels", true, experienceTestContext, true, true, 1280, unavailable},
        {"1 pixel", true, experienceTestContext, true, true, 1, unavailable},
    };
    ExperienceTestMainLoop loop;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A fresh experience for each row keeps a binding made by one row from reaching the next.
        SurfaceOnlyExperience experience(new QWidget, CursorArtworkSource::remote);
        if (row.bound)
            experience.surface()->configure(
                experienceTestConnection,
                *RemoteDisplayDescriptor::create(2, 5, {1280, 720}, {0, 0, {1280, 720}}, true), row.presenting);
        RemoteDesktopView view(experience.surface());
        if (row.shown) view.show();
        EXPECT_EQ(loop.capture(experience, row.context, row.maxPixelSize), row.refusal);
    }
}

TEST(SurfaceBackedExperienceCapture, AHostShownAloneIsNotAWindow) {
    ExperienceTestMainLoop loop;
    SurfaceOnlyExperience experience(new QWidget, CursorArtworkSource::remote);
    experience.surface()->configure(
        experienceTestConnection, *RemoteDisplayDescriptor::create(2, 5, {1280, 720}, {0, 0, {1280, 720}}, true), true);
    // The platform view is shown directly, without a RemoteDesktopView around it. The binding, the
    // presentation flag and the size are all valid here, so the missing window is what leads to
    // notReady.
    experience.surface()->platformView()->show();
    EXPECT_EQ(loop.capture(experience, experienceTestContext, 1280), RemotePreviewCaptureError::notReady);
}

TEST(SurfaceBackedExperienceSurface, IsMadeAroundTheDesktopOrHandedIn) {
    auto* desktop = new QWidget;
    SurfaceOnlyExperience made(desktop, CursorArtworkSource::local);
    ASSERT_NE(made.surface(), nullptr);
    EXPECT_EQ(made.surface()->host().content(), desktop);
    // Two calls have to give the same surface, not a new one each time.
    EXPECT_EQ(made.surface(), made.surface());

    auto handed = std::make_shared<RemoteDesktopSurface>(new QWidget, CursorArtworkSource::remote);
    SurfaceOnlyExperience given(handed);
    EXPECT_EQ(given.surface(), handed);
    // An empty pointer counts as no surface handed in, and the experience still has to provide
    // one.
    SurfaceOnlyExperience withoutOne(std::shared_ptr<RemoteDesktopSurface>{});
    EXPECT_NE(withoutOne.surface(), nullptr);
}

}  // namespace
}  // namespace vantely
