/*
 * Drives the QR sheet by writing a presentation into the root view's state and running the event
 * loop until the sheet follows. The state is the only link between test and sheet: setting
 * `qrPresentation` opens it, and a close counts only when the window is hidden and that value is
 * empty again. Small checkerboards stand in for real codes because the colour of each module can
 * be worked out from its coordinates. Drawing checks render the code widget into an image and read
 * single pixels in the widget's own coordinates.
 */
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include <chrono>
#include <memory>
#include <optional>

#include "VantelyLinkCore/TemporaryShareState.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/Qt/LinkQRCodeImage.hpp"
#include "VantelyLinkUI/Qt/LinkQRSheet.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

// The invitation's QR sheet: opened and closed by the root view's state,
// closing it in any way clears that state, and the code drawn at 240 points
// with hard edges and its aspect ratio kept.

namespace vantely {
namespace {

/// A checkerboard of `width` × `height` modules, black where the module's
/// coordinates sum to an even number.
std::shared_ptr<const RasterImage> qrSheetCheckerboard(int width, int height) {
    // Row by row, one byte per pixel, as `gray8` takes it: 21 × 21 modules give 441 bytes,
    // starting 0, 255, 0.
    Bytes pixels;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) pixels.push_back((x + y) % 2 == 0 ? 0 : 255);
    return std::make_shared<const RasterImage>(
        *RasterImage::create(width, height, RasterImage::PixelFormat::gray8, std::move(pixels)));
}

// Renders at one pixel per point, so widget coordinates index the picture directly. RGB32 pixels
// read back with an opaque alpha byte, which is why the callers mask with 0xFFFFFF.
QImage qrSheetPicture(LinkQRCodeImage& code) {
    QImage picture(code.size(), QImage::Format_RGB32);
    code.render(&picture);
    return picture;
}

class LinkQRSheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.resize(700, 500);
        window.show();
    }

    // Returns at once if the sheet is already visible, so a test that replaces a shown code must
    // set the state itself and wait for the new image.
    void present(std::shared_ptr<const RasterImage> image, UUID id = UUID::random()) {
        state.qrPresentation.set(QRPresentation{.id = id, .image = std::move(image)});
        ASSERT_TRUE(testing::processEventsUntil([&] { return sheet.isVisible(); }));
    }

    // Waits for the window to hide first and only then looks at the state, so a sheet that hides
    // but leaves its presentation behind fails too.
    bool closes() {
        return testing::processEventsUntil([&] { return !sheet.isVisible(); }) && !state.qrPresentation.get();
    }

    // Declaration order matters: the sheet is a child of `window` but also a member, so it must be
    // destroyed first. A window that went first would delete a child that is not on the heap.
    LinkRootViewState state;
    QWidget window;
    LinkQRSheet sheet{state, &window};
};

TEST_F(LinkQRSheetTest, APresentedCodeOpensAWindowModalSheetOfTheMainWindow) {
    EXPECT_FALSE(sheet.isVisible());
    present(qrSheetCheckerboard(21, 21));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.parentWidget(), &window);
    EXPECT_EQ(sheet.width(), 390);
    EXPECT_EQ(sheet.layout()->contentsMargins(), QMargins(30, 30, 30, 30));
    EXPECT_EQ(sheet.layout()->spacing(), 20);
    EXPECT_EQ(sheet.title().text(), linkText("temporary.qrTitle"));
    EXPECT_TRUE(sheet.title().font().bold());
    EXPECT_EQ(sheet.detail().text(), linkText("temporary.qrDetail"));
    EXPECT_EQ(sheet.code().accessibleName(), linkText("temporary.qrAccessibility"));
    EXPECT_EQ(sheet.code().size(), QSize(272, 272));
    EXPECT_EQ(sheet.doneButton().text(), linkText("common.done"));
    EXPECT_TRUE(sheet.doneButton().isDefault());
    // Everything fits: the detail ends above the button, the button inside the sheet.
    EXPECT_LT(sheet.detail().geometry().bottom(), sheet.doneButton().geometry().top());
    // The 30 is the layout's bottom margin.
    EXPECT_LE(sheet.doneButton().geometry().bottom(), sheet.height() - 30);
    testing::saveScreenshot(sheet, "VantelyLinkUI/cards", "LinkQRSheet");
}

TEST_F(LinkQRSheetTest, TheCodeStaysOnWhiteInTheDarkAppearance) {
    // Set before the sheet is presented and kept to the end of the test, so that opening,
    // rendering and the screenshot all happen under this look.
    const testing::ScopedComponentLook dark(testing::componentLooks[1]);
    present(qrSheetCheckerboard(21, 21));
    testing::processPendingEvents();
    // Point (8, 8) lies halfway into the 16-point margin, where no module is drawn.
    EXPECT_EQ(qrSheetPicture(sheet.code()).pixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
    testing::saveScreenshot(sheet, "VantelyLinkUI/cards", "LinkQRSheet-dark");
}

TEST_F(LinkQRSheetTest, DoneClosesTheSheetAndClearsThePresentation) {
    present(qrSheetCheckerboard(21, 21));
    sheet.doneButton().click();
    EXPECT_TRUE(closes());
}

TEST_F(LinkQRSheetTest, ReturnClosesTheSheet) {
    present(qrSheetCheckerboard(21, 21));
    // Sent straight to the sheet, so the result doesn't depend on which widget has the focus.
    // `sendEvent` delivers synchronously and takes no ownership, which lets the event live on the
    // stack.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(&sheet, &press);
    EXPECT_TRUE(closes());
}

TEST_F(LinkQRSheetTest, EscapeAndTheWindowManagerCloseItToo) {
    present(qrSheetCheckerboard(21, 21));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(&sheet, &escape);
    EXPECT_TRUE(closes());

    // Presenting again also shows that a sheet dismissed once can be reopened.
    present(qrSheetCheckerboard(21, 21));
    sheet.close();
    EXPECT_TRUE(closes());
}

TEST_F(LinkQRSheetTest, TheSheetClosesOnceTheInvitationIsNoLongerOffered) {
    const auto id = UUID::random();
    present(qrSheetCheckerboard(21, 21), id);
    // The share carries the id that was presented, and that match keeps the sheet open even though
    // the expiry is set to the present moment.
    TemporaryShareState share;
    share.value = TemporaryShareState::Inviting{
        {.id = id, .invitationExpiresAt = std::chrono::system_clock::now(), .route = LinkRoute::relay}};
    state.reconcileQRPresentation(share);
    // Gives a mistaken close the chance to happen; without it the visibility check would pass
    // before the sheet could react.
    testing::processPendingEvents();
    EXPECT_TRUE(sheet.isVisible());

    share.value = TemporaryShareState::Idle{};
    state.reconcileQRPresentation(share);
    EXPECT_TRUE(closes());
}

TEST_F(LinkQRSheetTest, AnotherInvitationsCodeReplacesTheShownOne) {
    present(qrSheetCheckerboard(21, 21));
    const auto second = qrSheetCheckerboard(25, 25);
    // Set directly because the sheet is already visible. The widths, 21 and 25, tell the two codes
    // apart.
    state.qrPresentation.set(QRPresentation{.id = UUID::random(), .image = second});
    EXPECT_TRUE(testing::processEventsUntil([&] { return sheet.code().image().width() == 25; }));
    EXPECT_TRUE(sheet.isVisible());
}

TEST_F(LinkQRSheetTest, ASmallCodeIsEnlargedToTheSquareWithHardEdges) {
    present(qrSheetCheckerboard(21, 21));
    auto& code = sheet.code();
    EXPECT_EQ(code.imageRect(), QRectF(16, 16, 240, 240));
    const auto picture = qrSheetPicture(code);
    // No grey anywhere: every pixel is a module's black or the white around it.
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const auto pixel = picture.pixel(x, y) & 0xFFFFFF;
            ASSERT_TRUE(pixel == 0 || pixel == 0xFFFFFF) << x << "," << y;
        }
    // A module is about 11.43 points wide, not a whole number, so samples are taken at module
    // centres, away from the rounded edges. Module (1, 0) is read at x = 16 + 1.5 × 11.43, cut to
    // 33, and is white because 1 + 0 is odd.
    const double module = 240.0 / 21;
    const auto at = [&](int column, int row) {
        return picture.pixel(static_cast<int>(16 + (column + 0.5) * module),
                             static_cast<int>(16 + (row + 0.5) * module)) &
               0xFFFFFF;
    };
    EXPECT_EQ(at(0, 0), 0u);
    EXPECT_EQ(at(1, 0), 0xFFFFFFu);
    EXPECT_EQ(at(20, 20), 0u);
    // The white margin.
    EXPECT_EQ(picture.pixel(8, 8) & 0xFFFFFF, 0xFFFFFFu);
    testing::saveScreenshot(picture, "VantelyLinkUI/cards", "LinkQRSheetCode");
}

TEST_F(LinkQRSheetTest, AWideCodeKeepsItsAspectAndALargeOneIsReduced) {
    present(qrSheetCheckerboard(30, 15));
    // 30 × 15 modules scale by 8 to 240 × 120. The spare 120 points are split above and below, so
    // the top is 16 + 60 = 76: y = 70 is still white, and y = 80 falls in the black module (0, 0).
    EXPECT_EQ(sheet.code().imageRect(), QRectF(16, 76, 240, 120));
    const auto wide = qrSheetPicture(sheet.code());
    EXPECT_EQ(wide.pixel(20, 70) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(wide.pixel(20, 80) & 0xFFFFFF, 0u);

    state.qrPresentation.set(QRPresentation{.id = UUID::random(), .image = qrSheetCheckerboard(600, 600)});
    EXPECT_TRUE(testing::processEventsUntil([&] { return sheet.code().image().width() == 600; }));
    EXPECT_EQ(sheet.code().imageRect(), QRectF(16, 16, 240, 240));
}

TEST_F(LinkQRSheetTest, AMissingOrEmptyImageShowsOnlyTheWhiteSquare) {
    present(nullptr);
    EXPECT_TRUE(sheet.code().imageRect().isEmpty());
    const auto blank = RasterImage::create(0, 0, RasterImage::PixelFormat::gray8, {});
    ASSERT_TRUE(blank);
    state.qrPresentation.set(
        QRPresentation{.id = UUID::random(), .image = std::make_shared<const RasterImage>(*blank)});
    // The image rectangle was empty already, so there is no change to wait for; the pending events
    // are simply run.
    testing::processPendingEvents();
    EXPECT_TRUE(sheet.code().imageRect().isEmpty());
    const auto picture = qrSheetPicture(sheet.code());
    // The centre of the 272-point square, where a drawn code would be.
    EXPECT_EQ(picture.pixel(136, 136) & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace
}  // namespace vantely
