/*
 * Builds cards, a pressable card button, an icon badge and two headers. The card container stacks
 * its children and leaves its background to paintPanel, which one subclass fills with a clipped
 * content surface and the other with translucent layers. The button shows its label through a
 * graphics effect whose progress followPress sets, at once or by animation. The badge and the
 * headers are made of symbol tiles, whose symbol colour is handed over as a function.
 */
#include "VantelyUI/Qt/VantelyCards.hpp"

#include <QtCore/QVariantAnimation>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QGraphicsEffect>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <utility>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyContentSurface.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

// Multiplies the alpha the colour already has: one at 0.5 given an opacity of 0.4 ends at 0.2.
QColor cardsWithOpacity(QColor colour, float opacity) {
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

QString cardsText(std::string_view text) {
    // The length is passed because a string_view need not end in a null character.
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* cardsTitleLabel(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    // QLabel would otherwise guess the format and could read a title containing tags as rich text.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Draws what `paint` draws into `frame`, cut to `outline` with smooth edges,
// which a painter's own clip on a raster device does not give.
template <typename Paint>
void cardsPaintClipped(QPainter& painter, const QRectF& frame, const QPainterPath& outline, Paint&& paint) {
    // The layers use the device's own ratio to stay sharp: a 100 by 50 frame at ratio 2 gets 200
    // by 100 pixels.
    const qreal ratio = painter.device()->devicePixelRatioF();
    const QSize pixels = (frame.size() * ratio).toSize();
    if (pixels.isEmpty()) {
        return;
    }
    const auto blankLayer = [&] {
        QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
        layer.setDevicePixelRatio(ratio);
        layer.fill(Qt::transparent);
        return layer;
    };
    auto mask = blankLayer();
    {
        QPainter maskPainter(&mask);
        maskPainter.setRenderHint(QPainter::Antialiasing);
        // Moves the frame's corner to the layer's origin, so `outline` and `paint` can keep the
        // coordinates of the outer painter.
        maskPainter.translate(-frame.topLeft());
        maskPainter.fillPath(outline, Qt::black);
    }
    auto layer = blankLayer();
    {
        QPainter layerPainter(&layer);
        layerPainter.translate(-frame.topLeft());
        paint(layerPainter);
        // The mask already contains the shift, so it has to be drawn without it to line up with
        // the content.
        layerPainter.resetTransform();
        // DestinationIn keeps the content and multiplies it by the mask's alpha: full inside, none
        // outside, and half on an edge pixel half covered.
        layerPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        layerPainter.drawImage(QPointF(0, 0), mask);
    }
    painter.drawImage(frame.topLeft(), layer);
}

}  // namespace

VantelyCardContainer::VantelyCardContainer(const std::vector<QWidget*>& content, QWidget* parent) : QWidget(parent) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(spacing);
    stack->setContentsMargins(padding, padding, padding, padding);
    for (auto* child : content) {
        if (child != nullptr) {
            // Adding a child to the layout makes this container its parent, so the container
            // deletes it.
            stack->addWidget(child);
        }
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void VantelyCardContainer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The panel is painted on the container itself, so the children appear above it.
    paintPanel(painter, QRectF(rect()));
}

VantelyCard::VantelyCard(const std::vector<QWidget*>& content, QWidget* parent) : VantelyCardContainer(content, parent) {}

void VantelyCard::paintPanel(QPainter& painter, const QRectF& frame) {
    // The surface is painted over the whole rectangle, and the mask alone rounds its corners.
    cardsPaintClipped(painter, frame, continuousRoundedRect(frame, cornerRadius),
                      [&](QPainter& layer) { paintContentSurface(layer, frame); });
}

VantelyGlassCard::VantelyGlassCard(const std::vector<QWidget*>& content, QWidget* parent)
    : VantelyCardContainer(content, parent) {
    // The setting is read while painting, so a change shows only after this repaint is asked for.
    // Naming `this` as context ends the connection with the card.
    connect(&InterfaceEnvironment::shared(), &InterfaceEnvironment::reduceTransparencyChanged, this,
            [this] { update(); });
}

void VantelyGlassCard::paintPanel(QPainter& painter, const QRectF& frame) {
    const auto outline = continuousRoundedRect(frame, cornerRadius);
    // With transparency reduced, a single fill in the control background replaces both translucent
    // ones.
    if (InterfaceEnvironment::shared().reduceTransparency()) {
        painter.fillPath(outline, VantelyTheme::controlBackground());
        return;
    }
    painter.fillPath(outline, cardsWithOpacity(VantelyTheme::windowBackground(), glassOpacity));
    // Goes over the window colour to darken it; painted first, it would be partly covered and give
    // another shade.
    painter.fillPath(outline, cardsWithOpacity(QColor(Qt::black), glassTintOpacity));
}

/// Draws a button's label at the scale and opacity of the press's progress,
/// from 0 (released) to 1 (pressed).
class VantelyCardPressEffect final : public QGraphicsEffect {
public:
    explicit VantelyCardPressEffect(QObject* parent) : QGraphicsEffect(parent) {}

    double progress() const { return progress_; }
    void setProgress(double progress) {
        // An unchanged value asks for no repaint.
        if (progress != progress_) {
            progress_ = progress;
            update();
        }
    }
    // A straight blend from 1 to the pressed value: were `pressedScale` 0.96, a progress of 0.5
    // would give 0.98. The opacity below is worked out the same way.
    double scale() const { return 1 + (VantelyCardButton::pressedScale - 1) * progress_; }
    double opacity() const { return 1 + (VantelyCardButton::pressedOpacity - 1) * progress_; }

protected:
    void draw(QPainter* painter) override {
        // At rest the label is drawn directly, with no detour through a resampled pixmap.
        if (progress_ == 0) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        // NoPad leaves out the transparent border, and `offset` receives the place where the
        // pixmap must be drawn to cover the label exactly.
        const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (picture.isNull()) {
            return;
        }
        const QPointF centre = sourceBoundingRect(Qt::LogicalCoordinates).center();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setOpacity(painter->opacity() * opacity());
        // The two translations around the scale keep the label's centre in place; scaling alone
        // would pull it towards the painter's origin.
        painter->translate(centre);
        painter->scale(scale(), scale());
        painter->translate(-centre);
        painter->drawPixmap(offset, picture);
        painter->restore();
    }

private:
    double progress_ = 0;
};

QEasingCurve VantelyCardButton::pressCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // An ease-out curve: it starts fast and slows towards the end. An easing spline has to finish
    // at (1, 1).
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

// A null label is replaced by an empty widget, so there is something to lay out and to put the
// effect on.
VantelyCardButton::VantelyCardButton(std::string_view text, QWidget* label, QWidget* parent)
    : QAbstractButton(parent), label_(label != nullptr ? label : new QWidget), effect_(new VantelyCardPressEffect(this)) {
    // Not painted by the button, whose paintEvent is empty; it serves as the name assistive
    // technologies read.
    setText(cardsText(text));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(label_);
    label_->setGraphicsEffect(effect_);
    // Pressing and releasing, by pointer or key, and leaving or re-entering
    // the button while held, each say so through these two signals.
    connect(this, &QAbstractButton::pressed, this, [this] { followPress(); });
    connect(this, &QAbstractButton::released, this, [this] { followPress(); });
}

double VantelyCardButton::labelScale() const { return effect_->scale(); }

double VantelyCardButton::labelOpacity() const { return effect_->opacity(); }

// QAbstractButton leaves this pure virtual, so it needs a body, but the label is a child widget
// and paints itself.
void VantelyCardButton::paintEvent(QPaintEvent*) {}

void VantelyCardButton::followPress() {
    // Reads the button's state instead of which signal fired, so one handler serves both.
    const double target = isDown() ? 1 : 0;
    if (InterfaceEnvironment::shared().reduceMotion()) {
        if (animation_ != nullptr) {
            // An animation still running would go on overwriting the progress set below.
            animation_->stop();
        }
        effect_->setProgress(target);
        return;
    }
    // Made at the first animated press and then reused; as a child of the button it is deleted
    // with it.
    if (animation_ == nullptr) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(pressDurationMilliseconds);
        animation_->setEasingCurve(pressCurve());
        connect(animation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { effect_->setProgress(value.toDouble()); });
    }
    // A press that turns back midway eases from where it stands.
    animation_->stop();
    // Released at progress 0.6, the label runs from 0.6 to 0 and still takes the full duration.
    // The stop above matters because starting a running animation does nothing.
    animation_->setStartValue(effect_->progress());
    animation_->setEndValue(target);
    animation_->start();
}

// The base is built before the members, so the colour is copied into the tile before it is moved
// into `color_`. Without a corner radius, the corners grow in proportion to `size`, while the
// symbol keeps its own point size.
VantelyIconBadge::VantelyIconBadge(std::string systemImage, QColor color, double size,
                                   std::optional<double> cornerRadius, QWidget* parent)
    : VantelyCardSymbolTile(SymbolImage(std::move(systemImage), symbolPointSize, SymbolWeight::medium),
                            [color] { return color; }, size,
                            Tile{cardsWithOpacity(color, fillOpacity),
                                 cornerRadius.value_or(defaultCornerRadiusShare * size)},
                            parent),
      color_(std::move(color)), size_(size) {}

VantelyCardHeader::VantelyCardHeader(std::string_view title, std::string systemImage, bool showsChevron,
                                     QWidget* parent)
    : QWidget(parent) {
    const auto& font = VantelyTypography::headline();
    // Set on the header itself, from which the title label inherits it.
    setFont(font);
    // The row's font sizes and weighs its symbol as it does the title.
    symbol_ = new VantelyCardSymbolTile(SymbolImage(std::move(systemImage), font.pointSizeF(), SymbolWeight::semibold),
                                        [] { return VantelyTheme::accent(); }, std::nullopt, std::nullopt, this);
    title_ = cardsTitleLabel(cardsText(title), this);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    if (showsChevron) {
        chevron_ = new VantelyCardSymbolTile(
            SymbolImage(chevronSymbol, textStylePointSize(VantelyTextStyle::caption), SymbolWeight::semibold),
            [] { return cardsWithOpacity(VantelyTheme::label(), chevronOpacity); }, std::nullopt, std::nullopt, this);
        // Takes up the spare width, which pushes the chevron to the far edge.
        row->addStretch();
        row->addWidget(chevron_, 0, Qt::AlignVCenter);
    }
    // With a chevron the header widens to give that stretch room; without one it grows no wider
    // than its content.
    setSizePolicy(showsChevron ? QSizePolicy::Expanding : QSizePolicy::Maximum, QSizePolicy::Fixed);
    setAccessibleName(title_->text());
}

QString VantelyCardHeader::title() const { return title_->text(); }

VantelyBrandHeader::VantelyBrandHeader(std::string_view title, std::string systemImage, QWidget* parent)
    : QWidget(parent) {
    setFont(VantelyTypography::headline());
    // White in both schemes: the header sits on the brand's coloured ground.
    auto palette = this->palette();
    // QLabel draws its text in this colour role, and the title inherits the palette as a child.
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
    icon_ = new VantelyCardSymbolTile(SymbolImage(std::move(systemImage), symbolPointSize, SymbolWeight::semibold),
                                      [] { return QColor(Qt::white); }, tileSide,
                                      VantelyCardSymbolTile::Tile{cardsWithOpacity(QColor(Qt::white), tileOpacity),
                                                                  tileCornerRadius},
                                      this);
    title_ = cardsTitleLabel(cardsText(title), this);
    title_->setWordWrap(true);
    // The first line's middle level with the tile's, however many lines follow.
    const int lead = std::max(0, (static_cast<int>(tileSide) - title_->fontMetrics().height()) / 2);
    title_->setContentsMargins(0, lead, 0, 0);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    row->addWidget(icon_, 0, Qt::AlignTop);
    // The stretch gives the title all the width the tile leaves, and that is the width it wraps
    // to.
    row->addWidget(title_, 1, Qt::AlignTop);
    setAccessibleName(title_->text());
}

QString VantelyBrandHeader::title() const { return title_->text(); }

}  // namespace vantely
