/*
 * Builds a call-to-action button and a placeholder for empty screens from child widgets. The
 * button paints its capsule and focus line itself, while the picture and title sit in a child
 * label that lets pointer events through. setLoading sets the loading state both at construction
 * and later, and the click handler tests the flag it leaves. The placeholder's two public
 * constructors differ in the picture they make and hand the rest to a private one, and its
 * secondary colour is applied again when the palette or the contrast setting changes.
 */
#include "VantelyUI/Qt/VantelyControls.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPixmap>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyArtwork.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelyLoadingSpotlight.hpp"
#include "VantelyUI/Qt/VantelySecondaryTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

// How much the capsule lightens under the pointer and darkens while pressed.
constexpr int primaryButtonHoverLightness = 112;
// Both factors are percentages of the colour's HSV value: a value of 200 becomes 224 under the
// pointer and about 174 while pressed.
constexpr int primaryButtonPressedDarkness = 115;
constexpr double primaryButtonFocusLineWidth = 1.5;
constexpr double primaryButtonFocusOpacity = 0.7;

// Spacing of the empty state's stack, in points.
constexpr int emptyStateTitleSpacing = 4;

// Made without a parent: the caller has to add the label to a layout, which gives it one.
QLabel* controlsPlainLabel(const QString& text, const QFont& font) {
    auto* label = new QLabel(text);
    // Shown as passed: no rich text, no mnemonics.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    return label;
}

// Artwork wins when both are given. A null result tells the constructor to add nothing, so the
// title gets no empty gap before it.
QWidget* primaryButtonPicture(const std::optional<std::string>& systemImage,
                              const std::optional<VantelyArtwork>& artwork, const QWidget& button) {
    if (artwork) {
        return new VantelyArtworkBadge(*artwork, VantelyPrimaryButton::artworkSize);
    }
    if (systemImage) {
        // The symbol takes the point size of the title's text style, so the two match in scale.
        // Its colour function keeps a reference to the button, which holds because the picture
        // becomes the button's descendant, and it reads the palette at each paint.
        const double size = textStylePointSize(VantelyTextStyle::subheadline);
        return new VantelyCardSymbolTile(SymbolImage(*systemImage, size, SymbolWeight::semibold),
                                         [&button] { return button.palette().color(QPalette::HighlightedText); },
                                         std::nullopt, std::nullopt);
    }
    return nullptr;
}

}  // namespace

VantelyPrimaryButton::VantelyPrimaryButton(QString title, std::optional<std::string> systemImage,
                                           std::optional<VantelyArtwork> artwork, bool fillsWidth, bool isLoading,
                                           std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)), fillsWidth_(fillsWidth), action_(std::move(action)) {
    // The name is set rather than the button's text, so an ampersand in the
    // title stays text and makes no shortcut.
    setAccessibleName(title_);
    // Repaints the button when the pointer enters or leaves. Without it the hover shade in
    // paintEvent could appear late or stay behind.
    setAttribute(Qt::WA_Hover);
    setSizePolicy(fillsWidth_ ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);

    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(pictureSpacing);
    // Stretches on both sides centre the picture and title when the row is wider.
    rowLayout->addStretch();
    picture_ = primaryButtonPicture(systemImage, artwork, *this);
    if (picture_ != nullptr) {
        rowLayout->addWidget(picture_, 0, Qt::AlignVCenter);
    }
    titleLabel_ = controlsPlainLabel(title_, textStyleFont(VantelyTextStyle::subheadline, QFont::DemiBold));
    titleLabel_->setForegroundRole(QPalette::HighlightedText);
    rowLayout->addWidget(titleLabel_, 0, Qt::AlignVCenter);
    rowLayout->addStretch();

    label_ = loadingLabel(row, false);
    // The label's tint is white, so the ring is.
    QPalette tint;
    tint.setColor(QPalette::Highlight, Qt::white);
    label_->setPalette(tint);
    // The label's widgets take no pointer events: the button does.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    layout->addWidget(label_);

    // The effect stays installed and is only switched on and off, by changeEvent. It acts on the
    // button and its children together, so capsule, picture and title fade as one.
    disabledLook_ = new QGraphicsOpacityEffect(this);
    disabledLook_->setOpacity(disabledOpacity);
    disabledLook_->setEnabled(false);
    setGraphicsEffect(disabledLook_);

    // A click() made from code needs no pointer, so the flag is tested here rather than left to
    // hit testing. An empty action is skipped, since calling it would throw.
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!isLoading_ && action_) action_();
    });
    // Comes last because it uses label_, which must exist by now.
    setLoading(isLoading);
}

// There is no early return for an unchanged value: isLoading_ starts out false, and the
// constructor's call with false must still reach the label, the hit testing and the focus.
void VantelyPrimaryButton::setLoading(bool isLoading) {
    isLoading_ = isLoading;
    label_->setLoading(isLoading);
    allowsHitTesting(*this, !isLoading);
    loadingFocus(*this, isLoading, loadingFocusCornerRadius);
}

void VantelyPrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = VantelyTheme::accent();
    // Pressed is tested before hover, because a button held down by the pointer is also under it.
    if (isDown()) {
        fill = fill.darker(primaryButtonPressedDarkness);
    } else if (underMouse()) {
        fill = fill.lighter(primaryButtonHoverLightness);
    }
    const QRectF frame(rect());
    painter.fillPath(continuousRoundedRect(frame, loadingFocusCornerRadius), fill);
    if (hasFocus()) {
        QColor line = palette().color(QPalette::HighlightedText);
        line.setAlphaF(primaryButtonFocusOpacity);
        // The inset is 3 points. The pen straddles its path, so the line covers 2.25 to 3.75
        // points in from the edge and stays inside the capsule.
        const double inset = 2 * primaryButtonFocusLineWidth;
        painter.setPen(QPen(line, primaryButtonFocusLineWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(continuousRoundedRect(frame.adjusted(inset, inset, -inset, -inset), loadingFocusCornerRadius));
    }
}

void VantelyPrimaryButton::changeEvent(QEvent* event) {
    // This event also arrives when an ancestor is enabled or disabled, so the look follows the
    // effective state and not just calls to setEnabled on the button.
    if (event->type() == QEvent::EnabledChange) {
        disabledLook_->setEnabled(!isEnabled());
    }
    QAbstractButton::changeEvent(event);
}

VantelyEmptyState::VantelyEmptyState(const QString& title, const std::string& systemImage, const QString& description,
                                     QWidget* actions, QWidget* parent)
    : VantelyEmptyState(new VantelyCardSymbolTile(
                            SymbolImage(systemImage, symbolSize),
                            [] {
                                // Resolved at each paint, so after a contrast change the symbol
                                // needs only a repaint to take its new colour.
                                return VantelySecondaryTextStyle::resolve(
                                    InterfaceEnvironment::shared().increasedContrast());
                            },
                            std::nullopt, std::nullopt),
                        title, description, actions, parent) {}

VantelyEmptyState::VantelyEmptyState(const QString& title, const QImage& icon, const QString& description,
                                     QWidget* actions, QWidget* parent)
    : VantelyEmptyState(
          [&icon] {
              // Runs at once, while the arguments are gathered, so the reference to the image is
              // not held beyond construction.
              auto* picture = new QLabel;
              hideFromAccessibility(*picture);
              picture->setPixmap(QPixmap::fromImage(icon));
              return picture;
          }(),
          title, description, actions, parent) {}

// The layout makes the icon and the actions children of this widget. The icon must not be null, as
// it is laid out and updated without a check; the actions may be.
VantelyEmptyState::VantelyEmptyState(QWidget* icon, const QString& title, const QString& description,
                                     QWidget* actions, QWidget* parent)
    : QWidget(parent), icon_(icon), actions_(actions) {
    titleLabel_ = controlsPlainLabel(title, textStyleFont(VantelyTextStyle::title2, QFont::Bold));
    descriptionLabel_ = controlsPlainLabel(description, textStyleFont(VantelyTextStyle::body));
    for (auto* label : {titleLabel_, descriptionLabel_}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
    }
    auto* layout = new QVBoxLayout(this);
    const int padding = static_cast<int>(VantelyTheme::screenPadding);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(static_cast<int>(VantelyTheme::itemSpacing));
    // This stretch and the one at the end share the spare height equally, which keeps the stack
    // centred vertically.
    layout->addStretch();
    layout->addWidget(icon_, 0, Qt::AlignHCenter);
    // A layout of their own keeps the title and description 4 points apart, while the outer stack
    // uses the theme's item spacing.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(emptyStateTitleSpacing);
    texts->addWidget(titleLabel_);
    texts->addWidget(descriptionLabel_);
    layout->addLayout(texts);
    if (actions_ != nullptr) {
        layout->addWidget(actions_, 0, Qt::AlignHCenter);
    }
    layout->addStretch();

    // The accent over the whole, so the action controls take it.
    QPalette tint;
    // Only these roles are set, so the other palette roles are still inherited from the parent.
    for (const auto role : {QPalette::Highlight, QPalette::Link, QPalette::ButtonText}) {
        tint.setColor(role, VantelyTheme::accent());
    }
    setPalette(tint);
    // Called directly because setPalette sends no change event when the palette is already the
    // same.
    applySecondaryColour();
    // With this widget as the context, the connection ends when the widget is destroyed, so the
    // shared environment never calls into a dead one.
    connect(&InterfaceEnvironment::shared(), &InterfaceEnvironment::increasedContrastChanged, this,
            [this] { applySecondaryColour(); });
}

void VantelyEmptyState::changeEvent(QEvent* event) {
    // The label's palette is changed in response, and that event goes to the label and not back
    // here, so there is no loop.
    if (event->type() == QEvent::PaletteChange && descriptionLabel_ != nullptr) {
        applySecondaryColour();
    }
    QWidget::changeEvent(event);
}

// The label's own palette sets just the text colour and inherits the rest. The icon is repainted
// because a symbol picks its colour when painted; a ready picture simply draws the same again.
void VantelyEmptyState::applySecondaryColour() {
    QPalette secondary;
    secondary.setColor(QPalette::WindowText,
                       VantelySecondaryTextStyle::resolve(InterfaceEnvironment::shared().increasedContrast()));
    descriptionLabel_->setPalette(secondary);
    icon_->update();
}

}  // namespace vantely
