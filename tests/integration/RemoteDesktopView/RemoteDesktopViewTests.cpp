// The remote desktop's picture and cursor end to end: Xvnc shows a known
// pattern (painted by a small Qt program on its display) under a known
// cursor; the host's relay scope tunnels a session through the service
// stand-in to Xvnc's port, and the controller's relay route ends in a
// loopback port. A test-only libvncclient view connected to that port is
// the desktop view of a remote desktop surface, shown in a remote desktop
// view at Xvnc's size on this process's Xvfb display. Its picture must
// equal, pixel for pixel, the same view connected straight to Xvnc, and the
// pattern itself; the cursor Xvnc reports must be drawn with its hot spot
// on the pointer that xdotool moved there.

#include <gtest/gtest.h>

#include <QtGui/QImage>
#include <QtGui/QPixmap>
#include <QtGui/QWindow>
#include <QtWidgets/QWidget>

#include <cstdint>
#include <functional>
#include <iomanip>
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// The access client names a member `signals`: Qt's keyword macros (from the
// Qt tests' precompiled header) must not rewrite it.
#undef signals
#undef slots
#undef emit

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyClient/RemoteConnectionID.hpp"
#include "VantelyClient/RemoteCursorUpdate.hpp"
#include "VantelyClient/RemoteDisplayDescriptor.hpp"
#include "VantelyClient/RemoteInputContext.hpp"
#include "VantelyUI/Qt/CursorArtworkSource.hpp"
#include "VantelyUI/Qt/RemoteDesktopSurface.hpp"
#include "VantelyUI/Qt/RemoteDesktopView.hpp"
#include "tests/integration/RemoteDesktopView/DesktopTestPattern.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/QtTestApplication.hpp"
#include "tests/support/RFBTestDesktopView.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely::testing {
namespace {

namespace pattern = desktop_pattern;

/// Generous: under sanitizers on a loaded machine a relayed full update of
/// the pattern takes well under a second.
constexpr std::chrono::seconds pictureLimit{60};

/// Where the tests put Xvnc's pointer first: on the last bar, off every probe.
constexpr RemotePointerPosition parkedPointer{600, 40};

QImage patternImage() {
    QImage image(pattern::width, pattern::height, QImage::Format_RGB32);
    for (int y = 0; y < pattern::height; ++y)
        for (int x = 0; x < pattern::width; ++x) image.setPixel(x, y, 0xff000000u | pattern::colourAt(x, y));
    return image;
}

/// The pattern with the cursor drawn at `position` (its hot spot there).
QImage patternWithCursorAt(RemotePointerPosition position) {
    QImage image = patternImage();
    const int left = static_cast<int>(position.x) - pattern::cursorHotspotX;
    const int top = static_cast<int>(position.y) - pattern::cursorHotspotY;
    for (int y = 0; y < pattern::cursorSide; ++y)
        for (int x = 0; x < pattern::cursorSide; ++x)
            if (image.valid(left + x, top + y))
                image.setPixel(left + x, top + y, 0xff000000u | pattern::cursorColourAt(x, y));
    return image;
}

/// The cursor as the server reports it: opaque, premultiplied RGBA.
RemoteCursorImage patternCursor() {
    Bytes pixels;
    for (int y = 0; y < pattern::cursorSide; ++y)
        for (int x = 0; x < pattern::cursorSide; ++x) {
            const std::uint32_t colour = pattern::cursorColourAt(x, y);
            pixels.insert(pixels.end(), {static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
                                         static_cast<std::uint8_t>(colour), 0xff});
        }
    return *RemoteCursorImage::create(pattern::cursorSide, pattern::cursorSide, pattern::cursorHotspotX,
                                      pattern::cursorHotspotY, std::move(pixels));
}

/// Pixels of `image` that differ from `expected` in colour; every pixel
/// when the sizes differ.
std::int64_t differingPixels(const QImage& image, const QImage& expected) {
    if (image.size() != expected.size()) return std::int64_t(expected.width()) * expected.height();
    const QImage actual = image.convertToFormat(QImage::Format_RGB32);
    const QImage wanted = expected.convertToFormat(QImage::Format_RGB32);
    std::int64_t count = 0;
    for (int y = 0; y < wanted.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
        const auto* w = reinterpret_cast<const QRgb*>(wanted.constScanLine(y));
        for (int x = 0; x < wanted.width(); ++x) count += (a[x] & 0xffffff) != (w[x] & 0xffffff);
    }
    return count;
}

std::string hexColour(std::uint32_t colour) {
    std::ostringstream text;
    text << "#" << std::hex << std::setw(6) << std::setfill('0') << (colour & 0xffffff);
    return text.str();
}

/// The colour of `image` at (x, y), as text for readable failures.
std::string colourIn(const QImage& image, int x, int y) { return hexColour(image.pixel(x, y)); }

/// Whether a view's picture shows the pattern exactly; asked again only
/// when a new update has completed.
class PatternWatch {
public:
    explicit PatternWatch(const RFBTestDesktopView& view) : view_(view) {}
    bool shown() {
        if (view_.completedUpdates() != checkedUpdate_) {
            checkedUpdate_ = view_.completedUpdates();
            shown_ = view_.completedUpdates() > 0 && differingPixels(view_.framebuffer(), expected_) == 0;
        }
        return shown_;
    }

private:
    const RFBTestDesktopView& view_;
    const QImage expected_ = patternImage();
    int checkedUpdate_ = -1;
    bool shown_ = false;
};

class RemoteDesktopViewIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.answers());
        pairing_.pair();

        XvncOptions options;
        options.port = unusedLoopbackPort();
        options.geometry = std::to_string(pattern::width) + "x" + std::to_string(pattern::height);
        auto failure = xvnc_.start(options);
        ASSERT_EQ(failure, std::nullopt);
        xvncDisplay_ = xvnc_.server->display();
        ASSERT_FALSE(xvncDisplay_.empty()) << "Xvnc announced no display";
        painter_.emplace(std::vector<std::string>{"env", "DISPLAY=" + xvncDisplay_, "QT_QPA_PLATFORM=xcb",
                                                  "QT_ENABLE_HIGHDPI_SCALING=0", VANTELY_DESKTOP_PATTERN_PAINTER});

        // The pointer rests on the black bar, and each view's own pointer
        // is put there too, so Xvnc leaves the cursor out of their pictures.
        movePointer(parkedPointer);
        ASSERT_FALSE(HasFatalFailure());
        // The same view straight on Xvnc's port, in a plain window: the
        // picture the relayed one must equal. Once it shows the pattern,
        // the pattern is on Xvnc's screen.
        direct_ = std::make_unique<RFBTestDesktopView>();
        direct_->setWindowTitle("Xvnc directly");
        direct_->resize(pattern::width, pattern::height);
        direct_->show();
        auto directFailure = direct_->connectTo(xvnc_.server->port());
        ASSERT_EQ(directFailure, std::nullopt);
        restViewerPointer(*direct_, parkedPointer);
        ASSERT_FALSE(HasFatalFailure());
        PatternWatch directPattern(*direct_);
        const bool shown =
            processEventsUntil([&] { return directPattern.shown() || !painter_->running(); }, pictureLimit);
        if (!shown) saveScreenshot(direct_->framebuffer(), "VantelyUI", "RemoteDesktopViewDirectXvncUnexpected");
        ASSERT_TRUE(shown) << "updates: " << direct_->completedUpdates() << ", pixels off the pattern: "
                           << differingPixels(direct_->framebuffer(), patternImage());
        ASSERT_TRUE(painter_->running()) << "the pattern painter ended";
    }

    void TearDown() override {
        if (route_) route_->close();
        if (scope_) scope_->close();
    }

    /// The owner's host scope, tunnelling every admitted session to Xvnc's
    /// port, and the claimant's relay route to it; the route's loopback port.
    std::uint16_t relayedPort() {
        RelayHostScope::Parts parts{
            .signer = pairing_.owner.signer(),
            .transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true),
            .route = [route = pairing_.route()]() -> runtime::asio::awaitable<AccessRoute> { co_return route; },
            .port = [port = xvnc_.server->port()]() -> std::optional<std::uint16_t> { return port; },
            .verify = [](RelayAllocation) -> runtime::asio::awaitable<void> { co_return; },
            .onFailure = nullptr,
            .now = runtime::wallSeconds,
            .availability = [](RelayHostAvailability) {},
            .tunnelObservation = [](const UUID&, std::optional<std::uint16_t>) {},
            .pathObservation = [](const UUID&, const PeerCarriagePath&) {},
            .testPolicy = nullptr};
        RelayHostScopeOptions options;
        options.jitter = [] { return 0.5; };
        // Nothing published here changes with the network.
        options.control.pathWatch = [](std::function<void()>) { return std::function<void()>([] {}); };
        scope_ = RelayHostScope::create(std::move(parts), std::move(options));
        awaitOn(traversalExecutor(), scope_->start());

        // The scope's first heartbeat follows its start: the controller
        // connects once the service hands out the host's presence.
        const bool present = eventually([&] {
            auto resolve = pairing_.claimant.sign(
                serviceRendezvousRequest(pairing_.route(), pairing_.claimant.device, RendezvousRequest::Resolve{}));
            try {
                return std::holds_alternative<RendezvousResponse::Direct>(serviceRendezvous(client_, resolve));
            } catch (const PairingFailure&) {
                return false;
            }
        });
        if (!present) throw std::runtime_error("the service never published the host's presence");
        auto transport = RendezvousTransport::fromBaseURL(*URL::parse(service_.origin("http")), true);
        RelayControllerRouteRequest request{pairing_.route(), pairing_.owner.device, pairing_.claimant.signer(),
                                            std::move(transport), runtime::wallSeconds(), nullptr,
                                            DirectNetworkPolicy{}, nullptr, UUID::random()};
        route_ = ServiceRelayControllerRoute::factory()(std::move(request));
        net::HostPortEndpoint endpoint = awaitOn(traversalExecutor(), route_->start(false));
        return endpoint.port;
    }

    /// A surface around a new view of the relayed session, bound to a
    /// connection and to a display of Xvnc's size, presenting.
    void makeRelayedSurface() {
        relayed_ = new RFBTestDesktopView;
        surface_ = std::make_shared<RemoteDesktopSurface>(relayed_, CursorArtworkSource::remote);
        const RemotePixelSize size{pattern::width, pattern::height};
        auto display = RemoteDesktopDescriptorOf(size);
        context_ = RemoteInputContext{connection_, display.id(), display.generation()};
        surface_->configure(connection_, display, true);
        view_ = std::make_unique<RemoteDesktopView>(surface_);
        view_->setWindowTitle("Xvnc through the relay");
        view_->resize(pattern::width, pattern::height);
        view_->show();
    }

    static RemoteDisplayDescriptor RemoteDesktopDescriptorOf(RemotePixelSize size) {
        return *RemoteDisplayDescriptor::create(1, 1, size, RemotePixelRegion{0, 0, size}, true);
    }

    /// Connects the relayed view and waits until its picture shows the pattern.
    void connectRelayedView() {
        const std::uint16_t port = relayedPort();
        auto failure = relayed_->connectTo(port);
        ASSERT_EQ(failure, std::nullopt);
        restViewerPointer(*relayed_, parkedPointer);
        ASSERT_FALSE(HasFatalFailure());
        PatternWatch relayedPattern(*relayed_);
        const bool shown =
            processEventsUntil([&] { return relayedPattern.shown() || !relayed_->isConnected(); }, pictureLimit);
        if (!shown) saveScreenshot(relayed_->framebuffer(), "VantelyUI", "RemoteDesktopViewRelayedXvncUnexpected");
        ASSERT_TRUE(shown) << "updates: " << relayed_->completedUpdates() << ", pixels off the pattern: "
                           << differingPixels(relayed_->framebuffer(), patternImage());
        ASSERT_TRUE(relayed_->isConnected());
        ASSERT_GE(relayed_->completedUpdates(), 1);
    }

    /// The remote desktop view's own rendering, at device pixel ratio 1.
    QImage grabView() {
        processEventsUntil([&] { return view_->windowHandle() && view_->windowHandle()->isExposed(); });
        QPixmap picture = view_->grab();
        EXPECT_EQ(picture.devicePixelRatio(), 1.0);
        return picture.toImage().convertToFormat(QImage::Format_RGB32);
    }

    /// The viewer's own pointer comes to rest on `position` from the pixel
    /// left of it. Xvnc settles anew who draws the cursor for a viewer each
    /// time it sees its pointer move, and one whose pointer rests where the
    /// cursor is gets the cursor's shape and a picture without the cursor.
    /// The first step must be seen on its own: two pointer events taken in
    /// one turn of Xvnc leave the pointer where it was, and nothing settled.
    void restViewerPointer(RFBTestDesktopView& view, RemotePointerPosition position) {
        const RemotePointerPosition besides{position.x - 1, position.y};
        ASSERT_TRUE(view.pointAt(besides));
        ASSERT_TRUE(processEventsUntil([&] { return xvncPointer() == std::optional(besides); }, pictureLimit))
            << "Xvnc's pointer never came to " << besides.x << "," << besides.y;
        ASSERT_TRUE(view.pointAt(position));
        ASSERT_TRUE(view.requestUpdate());
    }

    /// Where Xvnc's pointer is, as xdotool reads it on its display.
    std::optional<RemotePointerPosition> xvncPointer() {
        auto result = runProcess({"env", "DISPLAY=" + xvncDisplay_, "xdotool", "getmouselocation"});
        long x = 0, y = 0;
        if (result.exitCode != 0 || std::sscanf(result.output.c_str(), "x:%ld y:%ld", &x, &y) != 2) return std::nullopt;
        return RemotePointerPosition{x, y};
    }

    /// Moves Xvnc's pointer as a program on its display does (a warp).
    void movePointer(RemotePointerPosition position) {
        auto result = runProcess({"env", "DISPLAY=" + xvncDisplay_, "xdotool", "mousemove",
                                  std::to_string(position.x), std::to_string(position.y)});
        ASSERT_EQ(result.exitCode, 0) << "xdotool (package xdotool) failed";
    }

    TemporaryDirectory directory_;
    LoopbackServiceStandIn service_;
    ServiceTestClient& client_ = service_.client();
    ServicePairing pairing_{client_};
    TestXvnc xvnc_;
    std::string xvncDisplay_;
    std::optional<BackgroundProcess> painter_;
    std::unique_ptr<RFBTestDesktopView> direct_;
    std::shared_ptr<RelayHostScope> scope_;
    std::shared_ptr<RelayControllerRoute> route_;

    const RemoteConnectionID connection_{UUID::random()};
    RemoteInputContext context_;
    /// Owned by the surface's host.
    RFBTestDesktopView* relayed_ = nullptr;
    std::shared_ptr<RemoteDesktopSurface> surface_;
    std::unique_ptr<RemoteDesktopView> view_;
};

TEST_F(RemoteDesktopViewIntegration, TheRelayedPictureEqualsTheDirectOneAndThePatternPixelForPixel) {
    makeRelayedSurface();
    connectRelayedView();
    ASSERT_FALSE(HasFatalFailure());
    // Nothing moved the pointer: no cursor is drawn over the picture.
    EXPECT_TRUE(surface_->isCursorLayerHidden());
    // The relayed viewer's pointer passed by the cursor: the direct one's
    // picture is clean again once Xvnc has seen it back.
    PatternWatch directPattern(*direct_);
    ASSERT_TRUE(processEventsUntil([&] { return directPattern.shown(); }, pictureLimit))
        << "pixels off the pattern, directly: " << differingPixels(direct_->framebuffer(), patternImage());

    const QImage relayed = grabView();
    QPixmap directPicture = direct_->grab();
    EXPECT_EQ(directPicture.devicePixelRatio(), 1.0);
    const QImage direct = directPicture.toImage().convertToFormat(QImage::Format_RGB32);
    saveScreenshot(relayed, "VantelyUI", "RemoteDesktopViewRelayedXvnc");
    saveScreenshot(direct, "VantelyUI", "RemoteDesktopViewDirectXvnc");

    ASSERT_EQ(relayed.size(), QSize(pattern::width, pattern::height));
    EXPECT_EQ(differingPixels(relayed, direct), 0) << "the relayed picture differs from the direct one";
    EXPECT_EQ(differingPixels(relayed, patternImage()), 0) << "the relayed picture differs from the pattern";
    EXPECT_EQ(differingPixels(direct, patternImage()), 0) << "the direct picture differs from the pattern";

    // Known places of the pattern, so a fault names where it is.
    struct Probe {
        const char* place;
        int x, y;
    };
    const std::vector<Probe> probes{
        {"top-left corner (frame)", 0, 0},
        {"bottom-right corner (frame)", pattern::width - 1, pattern::height - 1},
        {"first bar", 40, 100},
        {"last column of the first bar", pattern::width / 8 - 1, 100},
        {"first column of the second bar", pattern::width / 8, 100},
        {"sixth bar", 5 * pattern::width / 8 + 40, 200},
        {"last bar", pattern::width - 40, 200},
        {"first checker cell", 8, pattern::height / 2 + 8},
        {"second checker cell", 24, pattern::height / 2 + 8},
        {"an even stripe", 300, pattern::height - 20},
        {"an odd stripe", 301, pattern::height - 20},
    };
    for (const auto& probe : probes) {
        const std::string wanted = hexColour(pattern::colourAt(probe.x, probe.y));
        EXPECT_EQ(colourIn(relayed, probe.x, probe.y), wanted) << "relayed, " << probe.place;
        EXPECT_EQ(colourIn(direct, probe.x, probe.y), wanted) << "direct, " << probe.place;
    }
}

TEST_F(RemoteDesktopViewIntegration, TheRemoteCursorIsDrawnWithItsHotspotOnThePointerXdotoolMoved) {
    makeRelayedSurface();
    int shapesApplied = 0;
    int positionsApplied = 0;
    relayed_->onCursorShape = [&](const RemoteCursorImage& image) {
        shapesApplied += surface_->apply(RemoteCursorUpdate::shape(image), context_);
    };
    relayed_->onCursorPosition = [&](const RemotePointerPosition& position) {
        positionsApplied += surface_->apply(RemoteCursorUpdate::position(position), context_);
    };
    connectRelayedView();
    ASSERT_FALSE(HasFatalFailure());

    // On a bar's edge, then on the one-pixel stripes near the lower right.
    const std::vector<RemotePointerPosition> positions{{243, 157}, {500, 401}};
    for (std::size_t index = 0; index < positions.size(); ++index) {
        const RemotePointerPosition position = positions[index];
        SCOPED_TRACE("pointer at " + std::to_string(position.x) + "," + std::to_string(position.y));
        movePointer(position);
        ASSERT_FALSE(HasFatalFailure());
        // xdotool has exited, so Xvnc has taken the warp: the update asked
        // for now carries the new position, which Xvnc would otherwise hold
        // until something else of this viewer's picture changed.
        ASSERT_TRUE(relayed_->requestUpdate());
        ASSERT_TRUE(processEventsUntil(
            [&] { return !relayed_->isConnected() || relayed_->cursorPosition() == std::optional(position); },
            pictureLimit))
            << "positions " << relayed_->cursorPositions() << ", last "
            << (relayed_->cursorPosition() ? std::to_string(relayed_->cursorPosition()->x) + "," +
                                                 std::to_string(relayed_->cursorPosition()->y)
                                           : std::string("none"));
        ASSERT_TRUE(relayed_->isConnected());

        // The viewer's pointer follows, as a user's would: Xvnc then leaves
        // the cursor to the surface, out of the picture.
        restViewerPointer(*relayed_, position);
        ASSERT_FALSE(HasFatalFailure());
        PatternWatch relayedPattern(*relayed_);
        ASSERT_TRUE(processEventsUntil(
            [&] {
                return !relayed_->isConnected() ||
                       (surface_->cursorPosition() == std::optional(position) && relayed_->cursorShape() &&
                        !surface_->isCursorLayerHidden() && relayedPattern.shown());
            },
            pictureLimit))
            << "shapes " << relayed_->cursorShapes() << ", positions " << relayed_->cursorPositions()
            << ", pixels off the pattern " << differingPixels(relayed_->framebuffer(), patternImage());
        ASSERT_TRUE(relayed_->isConnected());
        EXPECT_EQ(*relayed_->cursorShape(), patternCursor()) << "the cursor arrived other than Xvnc shows it";
        EXPECT_GE(shapesApplied, 1);
        EXPECT_GE(positionsApplied, static_cast<int>(index) + 1);


        // The frame in the clip has its origin at the lower left.
        const double top = double(position.y - pattern::cursorHotspotY);
        EXPECT_EQ(surface_->cursorFrame(),
                  QRectF(double(position.x - pattern::cursorHotspotX), pattern::height - top - pattern::cursorSide,
                         pattern::cursorSide, pattern::cursorSide));

        const QImage picture = grabView();
        saveScreenshot(picture, "VantelyUI", "RemoteDesktopViewRelayedXvncCursor" + std::to_string(index + 1));
        const int x = static_cast<int>(position.x);
        const int y = static_cast<int>(position.y);
        const int left = x - pattern::cursorHotspotX;
        const int topRow = y - pattern::cursorHotspotY;
        const int right = left + pattern::cursorSide - 1;
        const int bottom = topRow + pattern::cursorSide - 1;
        EXPECT_EQ(colourIn(picture, x, y), hexColour(pattern::cursorHotspot)) << "hot spot";
        EXPECT_EQ(colourIn(picture, left, topRow), hexColour(pattern::cursorBody)) << "cursor's top-left";
        EXPECT_EQ(colourIn(picture, right, bottom), hexColour(pattern::cursorBody)) << "cursor's bottom-right";
        EXPECT_EQ(colourIn(picture, left - 1, y), hexColour(pattern::colourAt(left - 1, y))) << "left of the cursor";
        EXPECT_EQ(colourIn(picture, right + 1, y), hexColour(pattern::colourAt(right + 1, y))) << "right of it";
        EXPECT_EQ(colourIn(picture, x, topRow - 1), hexColour(pattern::colourAt(x, topRow - 1))) << "above it";
        EXPECT_EQ(colourIn(picture, x, bottom + 1), hexColour(pattern::colourAt(x, bottom + 1))) << "below it";
        EXPECT_EQ(differingPixels(picture, patternWithCursorAt(position)), 0)
            << "the picture differs from the pattern with the cursor at the pointer";
    }
}

}  // namespace
}  // namespace vantely::testing
