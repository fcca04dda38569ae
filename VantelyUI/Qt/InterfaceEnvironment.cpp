/*
 * Holds the accessibility switches and announces their changes; the shared instance also takes
 * values from the desktop through a DesktopSettingsPortal.
 */
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>

#include <utility>

#include "VantelyUI/Qt/DesktopSettingsPortal.hpp"

namespace vantely {

InterfaceEnvironment::InterfaceEnvironment(QObject* parent) : QObject(parent) {}

InterfaceEnvironment& InterfaceEnvironment::shared() {
    static InterfaceEnvironment* const environment = [] {
        // The application object is read once, so it must exist before the first call to become
        // the owner.
        auto* made = new InterfaceEnvironment(QCoreApplication::instance());
        made->followSettingsPortal(QDBusConnection::sessionBus());
        return made;
    }();
    return *environment;
}

void InterfaceEnvironment::setReduceMotion(bool value) {
    // The new value is stored before the signal goes out, so a slot that calls reduceMotion()
    // already reads it.
    if (std::exchange(reduceMotion_, value) != value) {
        emit reduceMotionChanged(value);
    }
}

void InterfaceEnvironment::setReduceTransparency(bool value) {
    if (std::exchange(reduceTransparency_, value) != value) {
        emit reduceTransparencyChanged(value);
    }
}

void InterfaceEnvironment::setIncreasedContrast(bool value) {
    if (std::exchange(increasedContrast_, value) != value) {
        emit increasedContrastChanged(value);
    }
}

void InterfaceEnvironment::followSettingsPortal(const QDBusConnection& bus) {
    if (bus.isConnected()) {
        // The portal object makes itself a child of this environment, which deletes it.
        new DesktopSettingsPortal(*this, bus);
    }
}

}  // namespace vantely
