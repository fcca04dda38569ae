#pragma once

#include <QtCore/QEasingCurve>
#include <QtCore/QObject>
#include <QtCore/QPointer>

#include <functional>

class QLabel;
class QVariantAnimation;
class QWidget;

namespace vantely {

/// Blends a widget from how it looked into how a change leaves it: a picture
/// of the old state lies over the new one and fades out in 0.2 seconds on an
/// ease-in-out curve. With reduce motion on, or while the widget is not on
/// screen, the change shows at once and no animation runs.
class DevicePairingCrossFade final : public QObject {
public:
    static constexpr int durationMilliseconds = 200;
    /// Ease in and out: the cubic Bézier curve (0.42, 0) (0.58, 1).
    static QEasingCurve curve();

    explicit DevicePairingCrossFade(QWidget& target);

    /// Applies `change` to the target, blended in when motion is allowed.
    void run(const std::function<void()>& change);

    /// The fade, once one was started; for tests.
    const QVariantAnimation* animation() const { return animation_; }

private:
    void removePicture();

    QWidget& target_;
    QVariantAnimation* animation_ = nullptr;
    QPointer<QLabel> picture_;
};

}  // namespace vantely
