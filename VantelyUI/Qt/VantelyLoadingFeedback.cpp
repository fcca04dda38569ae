/*
 * Shows loading as a spinning ring laid over a button's content. The label creates a ring when
 * loading starts and deletes it when loading ends, and the ring's existence is itself the loading
 * flag. The ring ties its animation to visibility: showing starts the spin, hiding deletes it, and
 * each animation tick stores a new angle and asks for a repaint.
 */
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"

#include <QtCore/QVariantAnimation>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPen>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QVBoxLayout>

#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"

namespace vantely {
namespace {

constexpr double loadingIndicatorMiterLimit = 10;

}  // namespace

VantelyButtonLoadingIndicator::VantelyButtonLoadingIndicator(QWidget* parent) : QWidget(parent) {
    hideFromAccessibility(*this);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(sizeHint());
    connect(&InterfaceEnvironment::shared(), &InterfaceEnvironment::reduceMotionChanged, this, [this] {
        // A hidden ring needs nothing now, since its next show event restarts it and reads the
        // setting then.
        if (isVisible()) restartSpin();
    });
}

QSize VantelyButtonLoadingIndicator::sizeHint() const { return {widgetSide, widgetSide}; }

void VantelyButtonLoadingIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // With the origin moved to the centre, the rotation below turns the ring in place rather than
    // around the widget's corner.
    painter.translate(QRectF(rect()).center());
    // The outline starts at three o'clock; a quarter turn back puts it at twelve.
    painter.rotate(rotation_ - 90);
    const QRectF circle(-frameSide / 2, -frameSide / 2, frameSide, frameSide);
    QPainterPath arc;
    arc.arcMoveTo(circle, 0);
    // Qt's positive sweep runs counter-clockwise on screen.
    arc.arcTo(circle, 0, -360 * trimmedTo);
    QPen pen(palette().color(QPalette::Highlight), lineWidth, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(loadingIndicatorMiterLimit);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(arc);
}

void VantelyButtonLoadingIndicator::showEvent(QShowEvent*) { restartSpin(); }

void VantelyButtonLoadingIndicator::hideEvent(QHideEvent*) { stopSpin(); }

void VantelyButtonLoadingIndicator::restartSpin() {
    // Stopping first keeps a single animation alive however often this is called, and resetting
    // the angle before the early return leaves a still ring at its start position.
    stopSpin();
    setRotation(0);
    if (InterfaceEnvironment::shared().reduceMotion()) {
        return;
    }
    spin_ = new QVariantAnimation(this);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(spinDuration);
    spin_->setEasingCurve(QEasingCurve::Linear);
    // Loops without end; 360 and 0 degrees draw the same ring, so the wrap doesn't show.
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) { setRotation(value.toDouble()); });
    spin_->start();
}

void VantelyButtonLoadingIndicator::stopSpin() {
    // Deleting also drops the connection, so no late tick can change the angle. A null pointer is
    // fine here.
    delete spin_;
    spin_ = nullptr;
}

void VantelyButtonLoadingIndicator::setRotation(double degrees) {
    if (rotation_ != degrees) {
        rotation_ = degrees;
        update();
    }
}

VantelyLoadingButtonLabel::VantelyLoadingButtonLabel(QWidget* content, bool isLoading, QWidget* parent)
    : QWidget(parent), content_(content != nullptr ? content : new QWidget) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content_);
    // Opacity rather than hiding, so the content keeps its size and stays in
    // the accessibility tree; the effect is off (drawn directly) when idle.
    contentOpacity_ = new QGraphicsOpacityEffect(content_);
    contentOpacity_->setOpacity(0);
    contentOpacity_->setEnabled(false);
    content_->setGraphicsEffect(contentOpacity_);
    // The ring doesn't exist yet, so passing false returns at once and leaves the idle state set
    // up above.
    setLoading(isLoading);
}

void VantelyLoadingButtonLabel::setLoading(bool isLoading) {
    // Repeating the current state must not replace a running ring, which would make its spin jump
    // back to the start.
    if (isLoading == this->isLoading()) {
        return;
    }
    contentOpacity_->setEnabled(isLoading);
    if (!isLoading) {
        delete indicator_;
        indicator_ = nullptr;
        return;
    }
    // A new ring each time, so each loading phase starts at the start angle.
    indicator_ = new VantelyButtonLoadingIndicator(this);
    // The layout doesn't manage the ring and no resize need follow, so it is placed by hand before
    // it is shown.
    placeIndicator();
    indicator_->raise();
    indicator_->show();
}

double VantelyLoadingButtonLabel::contentOpacity() const {
    // The effect's own opacity stays 0 even when idle, so only its enabled flag tells whether that
    // value applies.
    return contentOpacity_->isEnabled() ? contentOpacity_->opacity() : 1.0;
}

void VantelyLoadingButtonLabel::resizeEvent(QResizeEvent*) { placeIndicator(); }

void VantelyLoadingButtonLabel::placeIndicator() {
    if (indicator_ == nullptr) {
        return;
    }
    // A 24-point ring in a label of 100 by 44 lands at (38, 10); in a label narrower than the ring
    // the offset turns negative and it stays centred.
    indicator_->move((width() - indicator_->width()) / 2, (height() - indicator_->height()) / 2);
}

VantelyLoadingButtonLabel* loadingLabel(QWidget* content, bool isLoading, QWidget* parent) {
    return new VantelyLoadingButtonLabel(content, isLoading, parent);
}

}  // namespace vantely
