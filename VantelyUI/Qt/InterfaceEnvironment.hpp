#pragma once

#include <QtCore/QObject>

class QDBusConnection;

namespace vantely {

/// The accessibility settings the components read live: reduce motion (no
/// animation, spinners stand still), reduce transparency (glass becomes
/// opaque) and increased contrast (wider strokes, stronger secondary text).
/// All start false; each signal fires only when its value changes.
class InterfaceEnvironment : public QObject {
    Q_OBJECT

public:
    explicit InterfaceEnvironment(QObject* parent = nullptr);

    /// The process's environment, made on first use on the main thread and
    /// owned by the application object; it follows the desktop's settings
    /// portal on the session bus when there is one.
    static InterfaceEnvironment& shared();

    bool reduceMotion() const { return reduceMotion_; }
    bool reduceTransparency() const { return reduceTransparency_; }
    bool increasedContrast() const { return increasedContrast_; }

    void setReduceMotion(bool value);
    void setReduceTransparency(bool value);
    void setIncreasedContrast(bool value);

    /// Reads the settings from the desktop settings portal on `bus` and
    /// follows their changes for as long as this environment lives. Without a
    /// portal the values stay as they are. The desktop has no setting for
    /// reduced transparency, so that value is never read from it.
    void followSettingsPortal(const QDBusConnection& bus);

signals:
    void reduceMotionChanged(bool value);
    void reduceTransparencyChanged(bool value);
    void increasedContrastChanged(bool value);

private:
    bool reduceMotion_ = false;
    bool reduceTransparency_ = false;
    bool increasedContrast_ = false;
};

}  // namespace vantely
