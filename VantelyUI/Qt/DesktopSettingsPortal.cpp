/*
 * Copies two desktop accessibility settings from the settings portal on D-Bus into an
 * InterfaceEnvironment and keeps them current. The constructor subscribes to the change signal,
 * then sends one asynchronous read per table row. Answers and signals both end in apply, which
 * unwraps the value and calls the row's setter. A row's position in the table is the setting
 * number that read, apply and changeHeard_ share.
 */
#include "VantelyUI/Qt/DesktopSettingsPortal.hpp"

#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>
#include <QtDBus/QDBusVariant>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"

namespace vantely {
namespace {

struct DesktopSettingsPortalKey {
    const char* settingsNamespace;
    const char* key;
    // The portal's value that turns the environment's setting on.
    bool onWhen;
    void (InterfaceEnvironment::*set)(bool);
};

const std::array<DesktopSettingsPortalKey, 2> desktopSettingsPortalKeys{{
    {"org.gnome.desktop.interface", "enable-animations", false, &InterfaceEnvironment::setReduceMotion},
    {"org.gnome.desktop.a11y.interface", "high-contrast", true, &InterfaceEnvironment::setIncreasedContrast},
}};

// The portal wraps a value in one variant (SettingChanged) or two (Read).
QVariant desktopSettingsUnwrapped(QVariant value) {
    // Looping rather than unwrapping once lets both forms go through apply; a value that is not
    // wrapped comes back unchanged.
    while (value.metaType() == QMetaType::fromType<QDBusVariant>()) {
        value = qvariant_cast<QDBusVariant>(value).variant();
    }
    return value;
}

}  // namespace

DesktopSettingsPortal::DesktopSettingsPortal(InterfaceEnvironment& environment, const QDBusConnection& bus)
    : QObject(&environment), environment_(environment), bus_(bus) {
    static_assert(std::tuple_size_v<decltype(changeHeard_)> == desktopSettingsPortalKeys.size());
    // Listen first, so no change falls between the reads and the listening.
    bus_.connect(service, path, interface, "SettingChanged", this, SLOT(settingChanged(QDBusMessage)));
    for (std::size_t setting = 0; setting < desktopSettingsPortalKeys.size(); ++setting) {
        read(setting);
    }
}

void DesktopSettingsPortal::read(std::size_t setting) {
    auto call = QDBusMessage::createMethodCall(service, path, interface, "Read");
    call << QString::fromLatin1(desktopSettingsPortalKeys[setting].settingsNamespace)
         << QString::fromLatin1(desktopSettingsPortalKeys[setting].key);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, setting](QDBusPendingCallWatcher* finished) {
        // The watcher is still emitting its own signal here, so its deletion waits for the event
        // loop.
        finished->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *finished;
        // An error reply is dropped, which leaves the environment's value as it was.
        if (reply.isValid() && !changeHeard_[setting]) {
            apply(setting, reply.argumentAt(0));
        }
    });
}

void DesktopSettingsPortal::settingChanged(const QDBusMessage& message) {
    const auto arguments = message.arguments();
    if (arguments.size() != 3) {
        return;
    }
    const auto settingsNamespace = arguments[0].toString();
    const auto key = arguments[1].toString();
    const auto& value = arguments[2];
    for (std::size_t setting = 0; setting < desktopSettingsPortalKeys.size(); ++setting) {
        const auto& known = desktopSettingsPortalKeys[setting];
        if (settingsNamespace == QLatin1String(known.settingsNamespace) && key == QLatin1String(known.key)) {
            changeHeard_[setting] = true;
            apply(setting, value);
        }
    }
}

void DesktopSettingsPortal::apply(std::size_t setting, const QVariant& value) {
    const auto unwrapped = desktopSettingsUnwrapped(value);
    // The type is compared exactly because toBool() would also convert numbers and strings, and
    // would turn an invalid value into false.
    if (unwrapped.metaType() != QMetaType::fromType<bool>()) {
        return;
    }
    // Comparing with onWhen translates the portal's meaning: enable-animations true gives true ==
    // false, so reduce motion goes off, while high-contrast true gives true == true, so increased
    // contrast goes on.
    const auto& known = desktopSettingsPortalKeys[setting];
    (environment_.*known.set)(unwrapped.toBool() == known.onWhen);
}

}  // namespace vantely
