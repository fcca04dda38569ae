#pragma once

#include <QtCore/QObject>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>

#include <array>
#include <cstddef>

namespace vantely {

class InterfaceEnvironment;

/// Carries the desktop settings portal's accessibility settings into an
/// environment: one read of each at start, then every change the portal
/// announces. `org.gnome.desktop.interface enable-animations` false means
/// reduce motion; `org.gnome.desktop.a11y.interface high-contrast` true means
/// increased contrast. A missing portal, a missing key or a value that is not
/// a Boolean changes nothing. A child of its environment.
class DesktopSettingsPortal : public QObject {
    Q_OBJECT

public:
    static constexpr const char* service = "org.freedesktop.portal.Desktop";
    static constexpr const char* path = "/org/freedesktop/portal/desktop";
    static constexpr const char* interface = "org.freedesktop.portal.Settings";

    DesktopSettingsPortal(InterfaceEnvironment& environment, const QDBusConnection& bus);

private slots:
    void settingChanged(const QDBusMessage& message);

private:
    void read(std::size_t setting);
    void apply(std::size_t setting, const QVariant& value);

    InterfaceEnvironment& environment_;
    QDBusConnection bus_;
    // A change heard before the first read's answer is newer than that answer.
    std::array<bool, 2> changeHeard_{};
};

}  // namespace vantely
