/*
 * Covers the target with a snapshot of its old look, applies the change beneath it and fades the
 * snapshot out. One animation object is made at the first fade and reused, while the snapshot
 * label is new for each fade. The animation's slots reach that label through a guarded pointer,
 * which turns null once the label is gone.
 */
#include "VantelyLinkUI/Qt/DevicePairingCrossFade.hpp"

#include <QtCore/QPointF>
#include <QtCore/QVariantAnimation>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"

namespace vantely {

QEasingCurve DevicePairingCrossFade::curve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.42, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

DevicePairingCrossFade::DevicePairingCrossFade(QWidget& target) : QObject(&target), target_(target) {}

void DevicePairingCrossFade::run(const std::function<void()>& change) {
    if (InterfaceEnvironment::shared().reduceMotion() || !target_.isVisible()) {
        if (animation_ != nullptr) animation_->stop();
        removePicture();
        change();
        return;
    }
    // Taken before the old picture goes, so a fade cut short continues
    // from what is on screen.
    const auto before = target_.grab();
    removePicture();
    change();

    auto* picture = new QLabel(&target_);
    picture->setObjectName(QStringLiteral("pair.crossFadePicture"));
    picture->setPixmap(before);
    picture->setAttribute(Qt::WA_TransparentForMouseEvents);
    // At a scale of 2, the grab of a 200 by 100 widget holds 400 by 200 pixels; its
    // device-independent size is 200 by 100 again, so the picture covers the target exactly.
    picture->setGeometry(QRect(QPoint(0, 0), before.deviceIndependentSize().toSize()));
    picture->setGraphicsEffect(new QGraphicsOpacityEffect(picture));
    picture->show();
    picture->raise();
    picture_ = picture;

    if (animation_ == nullptr) {
        animation_ = new QVariantAnimation(this);
        animation_->setDuration(durationMilliseconds);
        animation_->setEasingCurve(curve());
        animation_->setStartValue(1.0);
        animation_->setEndValue(0.0);
        connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            if (!picture_) return;
            static_cast<QGraphicsOpacityEffect*>(picture_->graphicsEffect())->setOpacity(value.toDouble());
        });
        connect(animation_, &QVariantAnimation::finished, this, [this] { removePicture(); });
    }
    // Stopping midway does not emit finished, so the picture just placed is not removed before its
    // own fade runs.
    animation_->stop();
    animation_->start();
}

void DevicePairingCrossFade::removePicture() {
    if (picture_) {
        // Hidden at once, because deleteLater frees the label only when control is back in the
        // event loop.
        picture_->hide();
        picture_->deleteLater();
    }
    picture_ = nullptr;
}

}  // namespace vantely
