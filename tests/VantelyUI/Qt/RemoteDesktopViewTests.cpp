/*
 * Checks how a RemoteDesktopView borrows the host widget of a surface. A widget has one parent at
 * a time, so views pass the host around by reparenting it: a view takes it when it is given a
 * surface or is shown, and lets go of it when it gets another surface or is destroyed. The surface
 * and its desktop outlive that exchange. The last test draws a real picture and reads single
 * pixels to see that the cursor lies over the desktop.
 */
#include <gtest/gtest.h>

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteCursorImage.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyUI/Qt/RemoteDesktopView.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// The default argument is evaluated anew at each call, so surfaces made this way do not share a
// desktop widget.
std::shared_ptr<RemoteDesktopSurface> viewTestSurface(QWidget* desktop = new QWidget) {
    return std::make_shared<RemoteDesktopSurface>(desktop, CursorArtworkSource::remote);
}

/// Counts the times a widget is moved to another parent.
class ViewTestParentChanges final : public QObject {
public:
    explicit ViewTestParentChanges(QWidget& watched) { watched.installEventFilter(this); }
    int count = 0;

protected:
    // Returning false lets the event go on to the widget, so watching does not alter what is
    // watched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::ParentChange) ++count;
        return false;
    }
};

TEST(RemoteDesktopView, TwoViewsOfTwoSurfacesShareNoHost) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto first = viewTestSurface();
    auto second = viewTestSurface();
    auto* firstView = new RemoteDesktopView(first);
    auto* secondView = new RemoteDesktopView(second);
    layout->addWidget(firstView);
    layout->addWidget(secondView);
    window.resize(640, 720);
    window.show();
    EXPECT_NE(first->platformView(), second->platformView());
    EXPECT_EQ(first->platformView()->parentWidget(), firstView);
    EXPECT_EQ(second->platformView()->parentWidget(), secondView);
    EXPECT_TRUE(firstView->holdsHost());
    EXPECT_TRUE(secondView->holdsHost());
    ASSERT_TRUE(testing::processEventsUntil(
        [&] { return first->platformView()->isVisible() && first->platformView()->size() == firstView->size(); }));
    EXPECT_TRUE(second->platformView()->isVisible());
}

TEST(RemoteDesktopView, TheSameSurfaceShownAgainKeepsItsHost) {
    auto surface = viewTestSurface();
    RemoteDesktopView view(surface);
    view.show();
    QWidget* host = surface->platformView();
    // Attached after the view took the host, so that first move is not counted and the expected
    // count is 0.
    ViewTestParentChanges moves(*host);
    view.setSurface(surface);
    EXPECT_EQ(surface->platformView(), host);
    EXPECT_EQ(host->parentWidget(), &view);
    EXPECT_EQ(moves.count, 0);
    EXPECT_TRUE(host->isVisible());
}

TEST(RemoteDesktopView, AnotherSurfaceReplacesTheHostAndTheOldOneLivesOn) {
    auto* oldDesktop = new QWidget;
    auto old = viewTestSurface(oldDesktop);
    auto replacement = viewTestSurface();
    RemoteDesktopView view(old);
    view.show();
    view.setSurface(replacement);
    EXPECT_EQ(view.surface(), replacement);
    EXPECT_EQ(replacement->platformView()->parentWidget(), &view);
    EXPECT_EQ(old->platformView()->parentWidget(), nullptr);
    // Qt hides a widget when its parent changes; were the old host left visible without a parent,
    // it would be a window of its own.
    EXPECT_FALSE(old->platformView()->isVisible());
    EXPECT_EQ(oldDesktop->parentWidget(), old->platformView());

    view.setSurface(nullptr);
    EXPECT_FALSE(view.holdsHost());
    EXPECT_EQ(replacement->platformView()->parentWidget(), nullptr);
}

TEST(RemoteDesktopView, ADestroyedViewGivesTheHostBack) {
    // A QPointer turns null when its widget is deleted, which lets the test ask about the desktop
    // after the window is gone.
    QPointer<QWidget> desktop = new QWidget;
    auto surface = viewTestSurface(desktop);
    {
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        // The layout makes the window the view's parent, so the end of the block deletes the view.
        // A host still inside it would be deleted too, and the desktop with it.
        layout->addWidget(new RemoteDesktopView(surface));
        window.show();
    }
    ASSERT_FALSE(desktop.isNull());
    EXPECT_EQ(surface->platformView()->parentWidget(), nullptr);
    EXPECT_EQ(desktop->parentWidget(), surface->platformView());
}

TEST(RemoteDesktopView, ASurfaceInTwoViewsIsDrawnByTheLastOneShown) {
    auto surface = viewTestSurface();
    QWidget* host = surface->platformView();
    RemoteDesktopView first(surface);
    first.show();
    {
        RemoteDesktopView second(surface);
        // Construction is enough to take the host; `second` has not been shown yet.
        EXPECT_TRUE(second.holdsHost());
        EXPECT_FALSE(first.holdsHost());
        // Showing a widget that is already visible sends no show event, so `first` is hidden
        // beforehand to make the next show count.
        first.hide();
        first.show();
        EXPECT_TRUE(first.holdsHost());
        EXPECT_FALSE(second.holdsHost());
        second.show();
        EXPECT_TRUE(second.holdsHost());
    }
    // The view that held it gave it back; the other takes it when shown again.
    EXPECT_EQ(host->parentWidget(), nullptr);
    first.hide();
    first.show();
    EXPECT_TRUE(first.holdsHost());
    EXPECT_TRUE(host->isVisible());
}

/// A desktop picture: a diagonal gradient, as a remote frame would fill it.
class ViewTestDesktop final : public QWidget {
protected:
    // The gradient runs between two mid-tones, so the desktop has no pure white or black that the
    // pixel checks could mistake for the arrow.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient gradient(0, 0, width(), height());
        gradient.setColorAt(0, QColor(32, 96, 160));
        gradient.setColorAt(1, QColor(200, 120, 48));
        painter.fillRect(rect(), gradient);
    }
};

/// A 24 × 24 arrow: a white right triangle with a black edge, its tip (the
/// hot spot) at the upper left, transparent elsewhere; premultiplied RGBA.
RemoteCursorImage viewTestCursor() {
    // Row y is filled from x = 0 to x = y, down to row 17. Row 10, for example, is black at x = 0
    // and x = 10 and white from 1 to 9. Pixels outside get 0 in the colours as well as in alpha,
    // as premultiplied colour may not exceed alpha.
    constexpr std::int64_t side = 24;
    constexpr std::int64_t base = 17;
    Bytes pixels;
    for (std::int64_t y = 0; y < side; ++y) {
        for (std::int64_t x = 0; x < side; ++x) {
            const bool inside = x <= y && y <= base;
            const bool edge = inside && (x == 0 || x == y || y == base);
            const std::uint8_t value = inside && !edge ? 255 : 0;
            pixels.insert(pixels.end(), {value, value, value, std::uint8_t(inside ? 255 : 0)});
        }
    }
    return *RemoteCursorImage::create(side, side, 0, 0, std::move(pixels));
}

TEST(RemoteDesktopView, ShowsTheDesktopWithTheCursorAbove) {
    const RemoteConnectionID connection{UUID::random()};
    const auto display = *RemoteDisplayDescriptor::create(1, 1, {1280, 720}, {0, 0, {1280, 720}}, true);
    const RemoteInputContext context{connection, 1, 1};
    auto surface = viewTestSurface(new ViewTestDesktop);
    RemoteDesktopView view(surface);
    // Half the 1280 x 720 display, which puts the cursor position (640, 360) at (320, 180) in the
    // view.
    view.resize(640, 360);
    view.show();
    // Has to come before the updates, which are refused unless their context matches the bound
    // connection and display.
    surface->configure(connection, display, true);
    ASSERT_TRUE(surface->apply(RemoteCursorUpdate::shape(viewTestCursor()), context));
    ASSERT_TRUE(surface->apply(RemoteCursorUpdate::position({640, 360}), context));
    ASSERT_TRUE(testing::processEventsUntil([&] { return surface->platformView()->size() == QSize(640, 360); }));
    ASSERT_TRUE(surface->isCursorVisible());

    testing::saveScreenshot(view, "VantelyUI", "RemoteDesktopView-cursor-over-desktop");
    const QImage picture = view.grab().toImage();
    // The tip lands at the picture's centre (320, 180): white inside the
    // arrow, black on its edge, the desktop beside it.
    EXPECT_EQ(picture.pixelColor(325, 192), QColor(Qt::white));
    // Less the tip, (325, 192) is arrow pixel (5, 12), inside; (320, 190) is (0, 10), on the left
    // edge; (335, 185) is (15, 5), where x > y leaves it transparent. This holds at a device pixel
    // ratio of 1, where picture pixels and widget points agree.
    EXPECT_EQ(picture.pixelColor(320, 190), QColor(Qt::black));
    const QColor beside = picture.pixelColor(335, 185);
    EXPECT_NE(beside, QColor(Qt::white));
    EXPECT_NE(beside, QColor(Qt::black));
}

}  // namespace
}  // namespace vantely
