/*
 * Tests a family of card widgets by laying them out, painting them into images and comparing
 * pixels, geometry, animation state and accessible nodes with values worked out by hand. The
 * helpers come first: cardsPainting turns a widget into an image of one pixel a point,
 * expectCardsCorners and expectCardsColour judge that image, and cardsReadableTree lists what a
 * screen reader would meet. Tests tied to a certain look hold a ScopedComponentLook while their
 * widgets live. Child geometry is read only once the layout has run, either through activate() or
 * by processing events. The last test builds showcases of the same components for screenshots.
 */
#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QAccessible>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtTest/QTest>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyBrandBackground.hpp"
#include "VantelyUI/Qt/VantelyCards.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

// The looks these tests switch into, by name.
const testing::ComponentLook& cardsLook(std::string_view name) {
    for (const auto& look : testing::componentLooks) {
        if (name == look.name) return look;
    }
    // A misspelled look name stops the test here instead of letting it run on in whatever look
    // happens to be current.
    throw std::invalid_argument(std::string(name));
}

// `widget` and its children painted over `ground`, one pixel a point.
QImage cardsPainting(QWidget& widget, QColor ground = Qt::transparent) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, and rendering blends onto what is there, so the ground
    // has to be filled in first.
    image.fill(ground);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the widget's rectangle with
    // its window colour. Pixels the widget leaves alone therefore keep `ground`, which is what
    // lets the corner checks expect alpha 0 outside the outline.
    widget.render(&image, {}, {}, QWidget::DrawChildren);
    return image;
}

// Near each corner of `frame`, where the radius shows, every pixel clear of
// the outline's edge is `inside` alpha within it and untouched outside it;
// pixels in `spared` (what is drawn on the panel) are not looked at.
void expectCardsCorners(const QImage& picture, const QRectF& frame, double radius, int inside,
                        const QRectF& spared = {}) {
    const auto outline = continuousRoundedRect(frame, radius);
    // How far from each side the curve can still bend the outline, with two pixels to spare.
    // Beyond that the edge is straight and says nothing about the radius.
    const double reach = continuousCornerExtent * radius + 2;
    int mismatches = 0;
    // Both loops stop after five mismatches, so a wrong radius gives a short report instead of one
    // failure for each pixel.
    for (int y = 0; y < picture.height() && mismatches < 5; ++y) {
        for (int x = 0; x < picture.width() && mismatches < 5; ++x) {
            const bool nearSide = x < frame.left() + reach || x > frame.right() - reach;
            const bool nearEnd = y < frame.top() + reach || y > frame.bottom() - reach;
            // A pixel counts only when it is near a vertical side and near the top or bottom as
            // well, which leaves the four corner squares. `spared` is tested against the pixel's
            // centre.
            if (!nearSide || !nearEnd || spared.contains(x + 0.5, y + 0.5)) continue;
            int corners = 0;
            // Probes a square half a pixel larger than the pixel on every side: pixel 0,0 is
            // tested at -0.5 and 1.5 in both directions. Four hits mean it lies well inside, none
            // means well outside. Anything between touches the antialiased edge, whose alpha
            // depends on the rasteriser, and is skipped.
            for (const auto& corner : {QPointF(x - 0.5, y - 0.5), QPointF(x + 1.5, y - 0.5), QPointF(x - 0.5, y + 1.5),
                                       QPointF(x + 1.5, y + 1.5)}) {
                corners += outline.contains(corner) ? 1 : 0;
            }
            if (corners != 0 && corners != 4) continue;
            const int alpha = picture.pixelColor(x, y).alpha();
            const int expected = corners == 4 ? inside : 0;
            // One step of 255 is allowed for rounding in the blend.
            if (std::abs(alpha - expected) > 1) {
                ++mismatches;
                ADD_FAILURE() << "pixel " << x << "," << y << " has alpha " << alpha << ", not " << expected;
            }
        }
    }
}

// Compares the four channels on the 0 to 255 scale. The default tolerance absorbs one rounding
// step; callers pass 0 where a colour must arrive unblended, and more where several layers or a
// low alpha add up rounding.
void expectCardsColour(const QColor& actual, const QColor& expected, int tolerance = 1) {
    EXPECT_NEAR(actual.red(), expected.red(), tolerance);
    EXPECT_NEAR(actual.green(), expected.green(), tolerance);
    EXPECT_NEAR(actual.blue(), expected.blue(), tolerance);
    EXPECT_NEAR(actual.alpha(), expected.alpha(), tolerance);
}

// `top` at `opacity` laid over the opaque `bottom`.
QColor cardsOver(const QColor& bottom, const QColor& top, double opacity) {
    // Plain source-over for one channel: a top of 0.2 at opacity 0.85 on a bottom of 1 gives 0.15
    // + 0.17 = 0.32. The alpha of `top` is ignored, and the result is opaque because fromRgbF
    // defaults alpha to 1.
    const auto mix = [&](double under, double over) { return under * (1 - opacity) + over * opacity; };
    return QColor::fromRgbF(static_cast<float>(mix(bottom.redF(), top.redF())),
                            static_cast<float>(mix(bottom.greenF(), top.greenF())),
                            static_cast<float>(mix(bottom.blueF(), top.blueF())));
}

// The accessible interfaces under `widget` that assistive technologies are
// shown: decorative ones (no role, invisible) and all below them are left out.
std::vector<QAccessibleInterface*> cardsReadableTree(QWidget& widget) {
    std::vector<QAccessibleInterface*> shown;
    // An explicit stack replaces recursion. A parent is listed before its children, but siblings
    // come out last first, so a caller comparing whole lists depends on that order as soon as two
    // siblings are readable.
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(&widget)};
    while (!pending.empty()) {
        auto* node = pending.back();
        pending.pop_back();
        // The skip comes before the children are pushed, so one decorative node hides its whole
        // subtree. A null interface is dropped the same way.
        if (node == nullptr || node->state().invisible || node->role() == QAccessible::NoRole) continue;
        shown.push_back(node);
        for (int i = 0; i < node->childCount(); ++i) pending.push_back(node->child(i));
    }
    return shown;
}

TEST(VantelyCard, AShortTextSpansTheContainerWithItsTextEighteenPointsIn) {
    QWidget container;
    auto* column = new QVBoxLayout(&container);
    column->setContentsMargins(0, 0, 0, 0);
    auto* text = new QLabel("Ready");
    auto* card = new VantelyCard({text});
    column->addWidget(card);
    // The stretch takes the spare height of the 300 point container, so the card keeps the height
    // its text asks for.
    column->addStretch();
    container.resize(400, 300);
    container.show();
    testing::processPendingEvents();

    // 36 is the 18 point inset above and below the text. QRect::right() is the last column inside,
    // hence the extra 1 subtracted for the trailing inset: 400 - 18 - 1 = 381.
    EXPECT_EQ(card->geometry(), QRect(0, 0, 400, text->height() + 36));
    EXPECT_EQ(text->geometry().topLeft(), QPoint(18, 18));
    EXPECT_EQ(text->geometry().right(), 400 - 18 - 1);
    const auto painting = cardsPainting(*card);
    // The text's ink starts at the leading inset, not centred.
    int firstInk = painting.width();
    // Finds the leftmost ink over all text rows, leaving each row at its first hit. The start
    // value is the full width of 400, so a card without any ink fails the upper bound below.
    const auto surface = VantelyTheme::controlBackground();
    for (int y = 18; y < 18 + text->height(); ++y) {
        for (int x = 0; x < painting.width(); ++x) {
            const auto pixel = painting.pixelColor(x, y);
            // Only opaque pixels count as ink. The first text rows still cross the 22 point
            // corners, whose half-covered edge pixels differ from the surface too and would pass
            // for ink near the leading edge.
            if (pixel.alpha() == 255 && pixel != surface) {
                firstInk = std::min(firstInk, x);
                break;
            }
        }
    }
    EXPECT_GE(firstInk, 18);
    // Three points of slack for the blank space a glyph may carry on its left. Centred text would
    // start far beyond that in a card 400 wide.
    EXPECT_LE(firstInk, 21);
    // Row 4 lies in the top inset above the text, so the surface must show there unblended.
    expectCardsColour(painting.pixelColor(200, 4), surface, 0);
    expectCardsCorners(painting, QRectF(card->rect()), 22, 255);
}

TEST(VantelyCard, StacksItsChildrenSixteenPointsApartAndLeavesOutNone) {
    auto* first = new QLabel("First");
    auto* second = new QLabel("Second");
    // The null between the labels must vanish without a trace: neither a layout item nor a second
    // gap of 16.
    VantelyCard card({first, nullptr, second});
    card.resize(300, card.sizeHint().height());
    // The card is never shown, so nothing else would place the children before their geometry is
    // read.
    card.layout()->activate();
    EXPECT_EQ(card.layout()->count(), 2);
    EXPECT_EQ(second->y() - (first->y() + first->height()), 16);
    EXPECT_EQ(card.height() - (second->y() + second->height()), 18);

    VantelyCard empty({});
    // With no children only the insets remain, 18 + 18 each way.
    EXPECT_EQ(empty.sizeHint(), QSize(36, 36));
    EXPECT_NO_THROW(cardsPainting(empty));
}

// Paints each look twice. Over a strong red the middle of the panel shows how the layers mix with
// what lies behind, and over a clear ground the alpha shows how much they cover.
TEST(VantelyGlassCard, PaintsGlassOrAnOpaquePanelAsTransparencyIsReduced) {
    const QColor behind(220, 30, 40);
    const struct {
        const char* look;
        QColor panel;
        int alphaOnClear;
    } cases[] = {
        {"light",
         cardsOver(cardsOver(behind, VantelyTheme::windowBackground(), VantelyGlassCard::glassOpacity), Qt::black,
                   VantelyGlassCard::glassTintOpacity),
         static_cast<int>(std::lround(255 * (1 - (1 - 0.75) * (1 - 0.25))))},
        {"reduce-transparency", VantelyTheme::controlBackground(), 255},
    };
    for (const auto& [look, panel, alphaOnClear] : cases) {
        SCOPED_TRACE(look);
        testing::ScopedComponentLook scoped(cardsLook(look));
        VantelyGlassCard card({new QLabel("Glass")});
        card.resize(320, 120);
        card.layout()->activate();
        // The probe is at half the width and 6 points down, above the label. Two blends in a row
        // can each round, hence the tolerance of 2.
        expectCardsColour(cardsPainting(card, behind).pixelColor(160, 6), panel, 2);
        expectCardsCorners(cardsPainting(card), QRectF(card.rect()), 24, alphaOnClear);
    }
}

TEST(VantelyGlassCard, KeepsItsContentFocusedAcrossASwitchOfTheSetting) {
    testing::ScopedComponentLook scoped(cardsLook("light"));
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* field = new QLineEdit;
    auto* card = new VantelyGlassCard({field});
    column->addWidget(card);
    window.resize(360, 160);
    window.show();
    window.activateWindow();
    field->setFocus();
    field->setText("typed");
    // Window activation reaches the widget through events, so focus has to be awaited before a
    // later loss of it can mean anything.
    ASSERT_TRUE(testing::processEventsUntil([&] { return field->hasFocus(); }));
    const QPoint probe(card->width() / 2, 4);
    // The reference for the way back: after the setting is switched on and off again, the same
    // pixel must return to exactly this colour and alpha.
    const auto glass = cardsPainting(*card).pixelColor(probe);

    // Goes on, off and on again, so both directions are covered and the first switch is not a
    // special case.
    for (const bool reduce : {true, false, true}) {
        SCOPED_TRACE(reduce);
        InterfaceEnvironment::shared().setReduceTransparency(reduce);
        testing::processPendingEvents();
        // The very same field must still sit in the layout. A card that rebuilt its content would
        // lose the focus and might lose the typed text, even if it looked right.
        EXPECT_EQ(card->layout()->itemAt(0)->widget(), field);
        EXPECT_EQ(card->findChildren<QLineEdit*>().size(), 1);
        EXPECT_TRUE(field->hasFocus());
        EXPECT_EQ(field->text(), "typed");
        const auto painted = cardsPainting(*card).pixelColor(probe);
        if (reduce) {
            expectCardsColour(painted, VantelyTheme::controlBackground(), 0);
        } else {
            expectCardsColour(painted, glass, 0);
        }
    }
}

TEST(VantelyIconBadge, RoundsItsTileByThreeTenthsOfTheSideUnlessToldAndKeepsTheSymbolAtFourteen) {
    // At a tenth of full alpha a premultiplied image keeps few colour steps: the red 200 is stored
    // as about 20 and reads back near 196. The tile's colour is therefore compared with a
    // tolerance of 6.
    const QColor tint(200, 60, 20);
    const struct {
        const char* label;
        std::optional<double> cornerRadius;
        // Without a given radius the tile uses 0.3 × 40 = 12. A given 8 is taken as it is.
        double radius;
    } cases[] = {{"default", std::nullopt, 12}, {"given", 8, 8}};
    for (const auto& [label, cornerRadius, radius] : cases) {
        SCOPED_TRACE(label);
        VantelyIconBadge badge("display", tint, 40, cornerRadius);
        EXPECT_EQ(badge.size(), QSize(40, 40));
        EXPECT_EQ(badge.cornerRadius(), radius);
        EXPECT_EQ(badge.symbol().pointSize, 14);
        EXPECT_EQ(badge.symbol().weight, SymbolWeight::medium);
        EXPECT_EQ(badge.foreground(), tint);
        const auto painting = cardsPainting(badge);
        // A tenth of 255 is 25.5, which lround takes to 26. The spared square from 12 to 28 holds
        // the symbol, whose ink would otherwise be judged as tile.
        expectCardsCorners(painting, QRectF(0, 0, 40, 40), radius, static_cast<int>(std::lround(255 * 0.1)),
                           QRectF(12, 12, 16, 16));
        // The tile at 10 %, and the symbol's ink within 14 points, centred.
        expectCardsColour(painting.pixelColor(20, 2), QColor(tint.red(), tint.green(), tint.blue(), 26), 6);
        QRect ink;
        for (int y = 0; y < 40; ++y) {
            for (int x = 0; x < 40; ++x) {
                // The tile alone has an alpha of about 26, so anything above 128 is symbol. The
                // null rectangle takes on the first such pixel and then grows to enclose the rest.
                if (painting.pixelColor(x, y).alpha() > 128) ink |= QRect(x, y, 1, 1);
            }
        }
        EXPECT_LE(ink.height(), 14);
        EXPECT_GE(ink.height(), 8);
        // QRectF measures to the far edge of the last pixel: ink in rows 14 to 25 has its centre
        // at 20, where QRect::center() would say 19.
        EXPECT_NEAR(QRectF(ink).center().y(), 20, 1.5);
    }
}

TEST(VantelyIconBadge, UnusableSidesDrawNothing) {
    // Zero, negative, not a number and infinite all end in an empty badge. Infinity is not treated
    // as a very large side, unlike the 5000 below, which is cut to 1024.
    for (const double side : {0.0, -8.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(side);
        VantelyIconBadge badge("display", Qt::red, side);
        EXPECT_TRUE(badge.size().isEmpty());
    }
    EXPECT_EQ(VantelyIconBadge("display", Qt::red, 5000).size(), QSize(1024, 1024));
    VantelyIconBadge missing("no.such.symbol", Qt::red, 30);
    EXPECT_EQ(missing.size(), QSize(30, 30));
    // An unknown symbol leaves the tile in place: the centre, where ink would be, shows just the
    // 10 % tint.
    EXPECT_EQ(cardsPainting(missing).pixelColor(15, 15).alpha(), 26);
}

TEST(VantelyCardHeader, PutsTheChevronAtTheTrailingEdgeOnlyWhenAskedFor) {
    for (const bool showsChevron : {false, true}) {
        SCOPED_TRACE(showsChevron);
        QWidget container;
        auto* column = new QVBoxLayout(&container);
        column->setContentsMargins(0, 0, 0, 0);
        auto* header = new VantelyCardHeader("Devices", "display", showsChevron);
        column->addWidget(header);
        container.resize(400, 100);
        container.show();
        testing::processPendingEvents();

        EXPECT_EQ(header->title(), "Devices");
        EXPECT_EQ(header->font(), VantelyTypography::headline());
        EXPECT_EQ(header->symbol().symbol().pointSize, 13);
        EXPECT_EQ(header->symbol().foreground(), VantelyTheme::accent());
        // right() is the last column of the symbol, so one more is subtracted to get the true gap
        // of 8 points.
        EXPECT_EQ(header->titleLabel().x() - header->symbol().geometry().right() - 1, 8);
        EXPECT_EQ(header->showsChevron(), showsChevron);
        if (!showsChevron) {
            EXPECT_EQ(header->chevron(), nullptr);
            EXPECT_EQ(header->layout()->count(), 2) << "no spacer";
            // Without a chevron the header ends at its title even though the container offers 400
            // points. The bound of 200 catches a title label that has been stretched along with
            // the header.
            EXPECT_EQ(header->width(), header->titleLabel().geometry().right() + 1);
            EXPECT_LT(header->width(), 200);
            // What follows reads the chevron, which is null in this round.
            continue;
        }
        ASSERT_NE(header->chevron(), nullptr);
        EXPECT_EQ(header->width(), 400);
        EXPECT_EQ(header->chevron()->geometry().right(), 399);
        EXPECT_EQ(header->chevron()->symbol().name, "chevron.forward");
        EXPECT_EQ(header->chevron()->symbol().pointSize, 10);
        EXPECT_EQ(header->chevron()->symbol().weight, SymbolWeight::semibold);
        auto tertiary = VantelyTheme::label();
        // The chevron's colour is the label colour at 26 % alpha, so it follows the scheme along
        // with the label.
        tertiary.setAlphaF(0.26f);
        EXPECT_EQ(header->chevron()->foreground(), tertiary);
        EXPECT_FALSE(header->chevron()->size().isEmpty());
    }
}

TEST(VantelyBrandHeader, WrapsALongTitleInsteadOfCuttingIt) {
    QWidget container;
    auto* column = new QVBoxLayout(&container);
    column->setContentsMargins(0, 0, 0, 0);
    auto* shortHeader = new VantelyBrandHeader("Vantely", "display");
    // In a column of 220 points this title cannot fit on one line, while the short one beside it
    // can.
    auto* longHeader = new VantelyBrandHeader(
        "Share this computer with the people you trust, from anywhere they are", "display");
    column->addWidget(shortHeader);
    column->addWidget(longHeader);
    column->addStretch();
    container.resize(220, 400);
    container.show();
    testing::processPendingEvents();

    const auto& label = longHeader->titleLabel();
    const int line = label.fontMetrics().height();
    EXPECT_GE(label.height(), 3 * line);
    // The label must be as tall as its text needs at the width it got; a smaller height would cut
    // off the last line.
    EXPECT_GE(label.height(), label.heightForWidth(label.width()));
    EXPECT_LE(longHeader->width(), 220);
    EXPECT_LT(shortHeader->height(), 2 * line);
    EXPECT_EQ(shortHeader->icon().size(), QSize(24, 24));
    EXPECT_EQ(shortHeader->icon().tile()->cornerRadius, 6);
    EXPECT_EQ(shortHeader->icon().tile()->fill, QColor::fromRgbF(1, 1, 1, 0.18f));
    EXPECT_EQ(shortHeader->icon().symbol().pointSize, 14);
    EXPECT_EQ(shortHeader->icon().symbol().weight, SymbolWeight::semibold);
    EXPECT_EQ(label.palette().color(label.foregroundRole()), QColor(Qt::white));
    EXPECT_EQ(label.x() - longHeader->icon().geometry().right() - 1, 8);
}

TEST(VantelyBrandHeader, StaysWhiteInTheDarkScheme) {
    // The look is entered before the header is built, so any colour taken from the scheme would
    // show up in it.
    testing::ScopedComponentLook scoped(cardsLook("dark"));
    VantelyBrandHeader header("Vantely", "display");
    EXPECT_EQ(header.titleLabel().palette().color(QPalette::WindowText), QColor(Qt::white));
    EXPECT_EQ(header.icon().foreground(), QColor(Qt::white));
}

// A plain square of colour to press.
class CardsSwatch final : public QWidget {
public:
    // The fixed size becomes the button's size hint, which makes pressed positions easy to work
    // out.
    CardsSwatch() { setFixedSize(100, 100); }

protected:
    // A flat opaque fill lets single pixels tell scale and opacity: an edge pixel shows whether
    // the label shrank, the centre how far it faded.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(20, 90, 200)); }
};

TEST(VantelyCardButton, ShrinksAndFadesItsLabelWhilePressedEasingOut) {
    for (const bool reduceMotion : {false, true}) {
        SCOPED_TRACE(reduceMotion);
        testing::ScopedComponentLook scoped(cardsLook(reduceMotion ? "reduce-motion" : "light"));
        int clicks = 0;
        VantelyCardButton button("Open", new CardsSwatch);
        QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });
        button.resize(button.sizeHint());
        button.show();
        testing::processPendingEvents();
        EXPECT_EQ(button.size(), QSize(100, 100));
        EXPECT_EQ(button.labelScale(), 1);
        EXPECT_EQ(button.labelOpacity(), 1);

        // Checks the animation that a press or release has just started, then jumps to its end so
        // that the test need not wait 150 ms. Setting the current time delivers the final value at
        // once. The const_cast is needed because the button hands out its animation as const.
        const auto settle = [&](double progress) {
            auto* animation = const_cast<QVariantAnimation*>(button.pressAnimation());
            if (reduceMotion) {
                // With reduced motion no animation exists, and the label must already stand at its
                // final values.
                EXPECT_EQ(animation, nullptr);
                return;
            }
            ASSERT_NE(animation, nullptr);
            EXPECT_EQ(animation->state(), QAbstractAnimation::Running);
            EXPECT_EQ(animation->duration(), 150);
            EXPECT_EQ(animation->easingCurve(), VantelyCardButton::pressCurve());
            // The curve runs ahead of time: 68 % of the way after half the duration, 38 % after a
            // quarter. Checking values as well as equality also catches a change to pressCurve
            // itself.
            EXPECT_NEAR(animation->easingCurve().valueForProgress(0.5), 0.6846, 0.002);
            EXPECT_NEAR(animation->easingCurve().valueForProgress(0.25), 0.3781, 0.002);
            EXPECT_EQ(animation->endValue().toDouble(), progress);
            animation->setCurrentTime(animation->duration());
        };

        // Press and release are sent separately, because the pressed look lasts only while the
        // button is held.
        QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(50, 50));
        settle(1);
        EXPECT_NEAR(button.labelScale(), 0.97, 1e-9);
        EXPECT_NEAR(button.labelOpacity(), 0.85, 1e-9);
        const auto pressed = cardsPainting(button, Qt::white);
        // 97 % of 100 points about the centre leaves 1.5 points clear at each edge.
        EXPECT_EQ(pressed.pixelColor(0, 50), QColor(Qt::white));
        EXPECT_EQ(pressed.pixelColor(50, 0), QColor(Qt::white));
        // The swatch at 85 % over white: red is 20 × 0.85 + 255 × 0.15, about 55, green about 115
        // and blue about 208.
        expectCardsColour(pressed.pixelColor(50, 50), cardsOver(Qt::white, QColor(20, 90, 200), 0.85), 2);

        QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(50, 50));
        settle(0);
        EXPECT_EQ(button.labelScale(), 1);
        EXPECT_EQ(button.labelOpacity(), 1);
        EXPECT_EQ(cardsPainting(button, Qt::white).pixelColor(0, 50), QColor(20, 90, 200));
        EXPECT_EQ(clicks, 1);
    }
}

TEST(VantelyCardButton, ATurnBackMidwayEasesFromWhereTheLabelStands) {
    testing::ScopedComponentLook scoped(cardsLook("light"));
    VantelyCardButton button("Open", nullptr);
    button.resize(80, 40);
    QTest::mousePress(&button, Qt::LeftButton, {}, QPoint(10, 10));
    auto* animation = const_cast<QVariantAnimation*>(button.pressAnimation());
    ASSERT_NE(animation, nullptr);
    // Half of the 150 ms, so the scale must lie strictly between resting and pressed.
    animation->setCurrentTime(75);
    const double midway = button.labelScale();
    EXPECT_GT(midway, 0.97);
    EXPECT_LT(midway, 1.0);
    QTest::mouseRelease(&button, Qt::LeftButton, {}, QPoint(10, 10));
    // The running animation is turned round, not joined by a second one that would fight it over
    // the same label.
    EXPECT_EQ(button.pressAnimation(), animation) << "one animation for every press";
    EXPECT_EQ(animation->endValue().toDouble(), 0);
    // Read straight after the release: starting from the full pressed state instead would make the
    // label jump to 0.97 first.
    EXPECT_NEAR(button.labelScale(), midway, 1e-9);
}

TEST(VantelyCards, AssistiveTechnologiesReadTitlesAndNeverTheDecoration) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* header = new VantelyCardHeader("Devices", "display", true);
    auto* brand = new VantelyBrandHeader("Welcome aboard", "display");
    auto* badge = new VantelyIconBadge("display", Qt::red, 32);
    auto* button = new VantelyCardButton("Open settings", new QLabel("Settings"));
    column->addWidget(new VantelyCard({header, badge}));
    column->addWidget(brand);
    column->addWidget(button);
    window.show();
    testing::processPendingEvents();

    const auto names = [](QWidget& widget) {
        std::vector<std::pair<QAccessible::Role, QString>> read;
        // Nodes without a name are dropped, because layout containers may appear in the tree with
        // nothing to read out.
        for (auto* node : cardsReadableTree(widget)) {
            const auto name = node->text(QAccessible::Name);
            if (!name.isEmpty()) read.emplace_back(node->role(), name);
        }
        return read;
    };
    using Read = std::vector<std::pair<QAccessible::Role, QString>>;
    const auto headerName = QAccessible::queryAccessibleInterface(header)->text(QAccessible::Name);
    EXPECT_EQ(headerName, "Devices");
    // The header and its title label are the only named nodes. A symbol or chevron that became
    // readable and had a name would add an entry and break the comparison.
    EXPECT_EQ(names(*header), (Read{{QAccessible::Client, "Devices"}, {QAccessible::StaticText, "Devices"}}));
    EXPECT_EQ(names(*brand),
              (Read{{QAccessible::Client, "Welcome aboard"}, {QAccessible::StaticText, "Welcome aboard"}}));
    // The badge is decorative at its root, so the walk ends there with nothing listed.
    EXPECT_TRUE(cardsReadableTree(*badge).empty());
    for (const auto* decoration : {&header->symbol(), header->chevron(), &brand->icon()}) {
        auto* node = QAccessible::queryAccessibleInterface(const_cast<VantelyCardSymbolTile*>(decoration));
        EXPECT_EQ(node->role(), QAccessible::NoRole);
        EXPECT_TRUE(node->state().invisible);
    }
    auto* pressable = QAccessible::queryAccessibleInterface(button);
    EXPECT_EQ(pressable->role(), QAccessible::Button);
    // The name is the one passed to the button, not the "Settings" its label shows.
    EXPECT_EQ(pressable->text(QAccessible::Name), "Open settings");
}

// A component on the brand's coloured ground, as its screenshots show it.
class CardsBrandGround final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintBrandBackground(painter, QRectF(rect()));
    }
};

// `component` in a column of the width a card usually gets, on `ground`.
std::unique_ptr<QWidget> cardsShowcase(std::vector<QWidget*> components, std::unique_ptr<QWidget> ground = nullptr) {
    // Takes over the given ground, or makes a plain widget when there is none. Adding the
    // components to its column makes them its children, so the returned pointer owns everything.
    auto showcase = ground ? std::move(ground) : std::make_unique<QWidget>();
    auto* column = new QVBoxLayout(showcase.get());
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);
    for (auto* component : components) column->addWidget(component);
    column->addStretch();
    // 380 less the two margins of 20 leaves 340 points for each component, while the height is
    // left to the content.
    showcase->setFixedWidth(380);
    return showcase;
}

TEST(VantelyCards, Screenshots) {
    // Builds new widgets on every call, since a widget can have only one parent and each card
    // needs its own set.
    const auto cardContent = [] {
        auto* body = new QLabel("Two computers are ready to connect. Pick one to see its screen.");
        body->setWordWrap(true);
        return std::vector<QWidget*>{new VantelyCardHeader("Nearby computers", "display", true), body};
    };
    testing::saveComponentScreenshots("card", [&] { return cardsShowcase({new VantelyCard(cardContent())}); });
    testing::saveComponentScreenshots("glass-card", [&] {
        return cardsShowcase({new VantelyGlassCard(cardContent())}, std::make_unique<CardsBrandGround>());
    });
    testing::saveComponentScreenshots("icon-badge", [] {
        auto* row = new QWidget;
        auto* badges = new QHBoxLayout(row);
        badges->addWidget(new VantelyIconBadge("display", VantelyTheme::accent(), 40));
        badges->addWidget(new VantelyIconBadge("laptopcomputer", QColor(52, 168, 83), 40, 8));
        badges->addWidget(new VantelyIconBadge("cpu", QColor(230, 120, 20), 28));
        badges->addStretch();
        return cardsShowcase({row});
    });
    testing::saveComponentScreenshots("card-header", [] {
        return cardsShowcase({new VantelyCardHeader("Display", "display", false),
                              new VantelyCardHeader("Connection details", "cpu", true)});
    });
    testing::saveComponentScreenshots("brand-header", [] {
        return cardsShowcase({new VantelyBrandHeader("Vantely Link", "display"),
                              new VantelyBrandHeader("Reach your computers from wherever you are, securely", "cpu")},
                             std::make_unique<CardsBrandGround>());
    });
    testing::saveComponentScreenshots("card-button", [&] {
        auto* pressed = new VantelyCardButton("Nearby computers", new VantelyCard(cardContent()));
        auto* resting = new VantelyCardButton("Nearby computers", new VantelyCard(cardContent()));
        auto showcase = cardsShowcase({resting, pressed});
        showcase->show();
        // No release follows, so the button is still held when the showcase is returned.
        QTest::mousePress(pressed, Qt::LeftButton, {}, QPoint(20, 20));
        // Jumps to the end so that the picture shows the full pressed state, not some frame on the
        // way. Looks with reduced motion have no animation, hence the check.
        if (auto* animation = const_cast<QVariantAnimation*>(pressed->pressAnimation())) {
            animation->setCurrentTime(animation->duration());
        }
        return showcase;
    });
}

}  // namespace
}  // namespace vantely
