#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusVariant>
#include <QtDBus/QDBusVirtualObject>

#include <map>
#include <string>
#include <utility>

#include "VantelyUI/Qt/DesktopSettingsPortal.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/QtTestApplication.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

// What each of the environment's signals announced, in order.
struct InterfaceEnvironmentSignals {
    std::vector<bool> reduceMotion;
    std::vector<bool> reduceTransparency;
    std::vector<bool> increasedContrast;

    // The lambdas keep this object's address, so it must not be moved or destroyed while the
    // environment can still emit.
    explicit InterfaceEnvironmentSignals(InterfaceEnvironment& environment) {
        QObject::connect(&environment, &InterfaceEnvironment::reduceMotionChanged,
                         [this](bool value) { reduceMotion.push_back(value); });
        QObject::connect(&environment, &InterfaceEnvironment::reduceTransparencyChanged,
                         [this](bool value) { reduceTransparency.push_back(value); });
        QObject::connect(&environment, &InterfaceEnvironment::increasedContrastChanged,
                         [this](bool value) { increasedContrast.push_back(value); });
    }
};

TEST(InterfaceEnvironment, EverySettingStartsOff) {
    InterfaceEnvironment environment;
    EXPECT_FALSE(environment.reduceMotion());
    EXPECT_FALSE(environment.reduceTransparency());
    EXPECT_FALSE(environment.increasedContrast());
}

TEST(InterfaceEnvironment, TheSharedEnvironmentIsOneForTheProcessOwnedByTheApplication) {
    auto& shared = InterfaceEnvironment::shared();
    EXPECT_EQ(&InterfaceEnvironment::shared(), &shared);
    // Being a child of the application object, the shared environment is deleted together with it.
    EXPECT_EQ(shared.parent(), QCoreApplication::instance());
}

// The signals are declared in the library and reach a connection made here.
TEST(InterfaceEnvironment, ObserversHearEachChangeAndOnlyChanges) {
    // Each row ties a setter, its reader and its list of heard signals together through member
    // pointers, so one loop body tests the three settings alike.
    const struct {
        const char* name;
        void (InterfaceEnvironment::*set)(bool);
        bool (InterfaceEnvironment::*read)() const;
        std::vector<bool> InterfaceEnvironmentSignals::*member;
    } cases[] = {
        {"reduceMotion", &InterfaceEnvironment::setReduceMotion, &InterfaceEnvironment::reduceMotion,
         &InterfaceEnvironmentSignals::reduceMotion},
        {"reduceTransparency", &InterfaceEnvironment::setReduceTransparency, &InterfaceEnvironment::reduceTransparency,
         &InterfaceEnvironmentSignals::reduceTransparency},
        {"increasedContrast", &InterfaceEnvironment::setIncreasedContrast, &InterfaceEnvironment::increasedContrast,
         &InterfaceEnvironmentSignals::increasedContrast},
    };
    for (const auto& [name, set, read, member] : cases) {
        SCOPED_TRACE(name);
        InterfaceEnvironment environment;
        InterfaceEnvironmentSignals heard(environment);
        // The setting starts off, so the first false and the second true change nothing. Five
        // calls therefore give three signals: true, false, true.
        for (const bool value : {false, true, true, false, true}) {
            (environment.*set)(value);
            EXPECT_EQ((environment.*read)(), value);
        }
        EXPECT_EQ(heard.*member, (std::vector<bool>{true, false, true}));
        // The setting's own list already holds three entries, so a total of three means the other
        // two signals stayed silent.
        const auto total = heard.reduceMotion.size() + heard.reduceTransparency.size() + heard.increasedContrast.size();
        EXPECT_EQ(total, 3u) << "another setting was announced";
    }
}

TEST(InterfaceEnvironment, WithoutABusNothingIsRead) {
    InterfaceEnvironment environment;
    // No connection was ever opened under this name, so Qt returns an object that is not
    // connected.
    environment.followSettingsPortal(QDBusConnection(QStringLiteral("vantely-no-such-bus")));
    testing::processPendingEvents();
    EXPECT_FALSE(environment.reduceMotion());
    EXPECT_FALSE(environment.increasedContrast());
    // Without a connection the environment does not even create its portal child.
    EXPECT_TRUE(environment.findChildren<DesktopSettingsPortal*>().isEmpty());
}

// The desktop's settings portal as it answers on the bus: Read wraps the
// value in two variants, an unknown key is an error.
class InterfaceEnvironmentPortalStandIn : public QDBusVirtualObject {
public:
    // Keyed by settings namespace and key, the two arguments of a Read call.
    std::map<std::pair<QString, QString>, QVariant> values;
    // Counts the Read calls that were accepted, including those answered with an error; refused
    // messages are not counted.
    int reads = 0;
    // When set, answers are made at once but sent only by `sendHeldAnswers`:
    // an answer that was under way while the setting changed.
    bool holdAnswers = false;
    std::vector<QDBusMessage> heldAnswers;

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.interface() != QLatin1String(DesktopSettingsPortal::interface) ||
            message.member() != QLatin1String("Read") || message.arguments().size() != 2) {
            // Returning false tells Qt that the message was not handled here, so the caller gets
            // Qt's own error reply.
            return false;
        }
        ++reads;
        // The reply is built now even if it is sent later, which fixes the value as it was at the
        // time of the call.
        auto reply = answer(message);
        if (holdAnswers) {
            // Tells Qt that the reply will follow later; otherwise it could send an automatic one
            // once this method returns.
            message.setDelayedReply(true);
            heldAnswers.push_back(std::move(reply));
        } else {
            connection.send(reply);
        }
        return true;
    }

    void sendHeldAnswers(const QDBusConnection& connection) {
        // The list is emptied before anything is sent, so no reply goes out twice if this is
        // called again.
        for (const auto& reply : std::exchange(heldAnswers, {})) {
            connection.send(reply);
        }
    }

    QDBusMessage answer(const QDBusMessage& message) const {
        const auto found = values.find({message.arguments()[0].toString(), message.arguments()[1].toString()});
        if (found == values.end()) {
            return message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                            QStringLiteral("no such setting"));
        }
        const QDBusVariant inner(found->second);
        // A stored true leaves as a variant holding a variant holding true, so the reader has to
        // unwrap it twice.
        return message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(inner))));
    }

    void announce(const QDBusConnection& connection, const QString& settingsNamespace, const QString& key,
                  const QVariant& value) {
        // The value is stored before the signal goes out, so a Read made in response already sees
        // the new one.
        values[{settingsNamespace, key}] = value;
        auto signal = QDBusMessage::createSignal(DesktopSettingsPortal::path, DesktopSettingsPortal::interface,
                                                 QStringLiteral("SettingChanged"));
        // The signal carries the value in one variant, whereas a Read reply has two.
        signal << settingsNamespace << key << QVariant::fromValue(QDBusVariant(value));
        connection.send(signal);
    }
};

// A private session bus: a dbus-daemon of the test's own, stopped by its pid
// when the test ends.
class InterfaceEnvironmentPrivateBus {
public:
    // The daemon prints its address to a file that address() polls. With --nofork it stays the
    // process that was started, so stopping that process ends the bus.
    InterfaceEnvironmentPrivateBus()
        : daemon_({"dbus-daemon", "--session", "--print-address", "--nofork"}, directory_.file("address")) {}
    ~InterfaceEnvironmentPrivateBus() { daemon_.stop(); }

    // The bus's address once the daemon printed its whole line; empty when
    // it never did.
    QString address() {
        std::string printed;
        testing::eventually([&] {
            printed = directory_.read("address");
            // The newline marks a finished line, so a half-written address is not taken. The check
            // on the daemon ends the wait early if it has already quit.
            return printed.find('\n') != std::string::npos || !daemon_.running();
        });
        return QString::fromStdString(printed.substr(0, printed.find('\n')));
    }

private:
    // Declared before the daemon, so the directory exists when the daemon's output file is opened
    // and is removed only after the daemon object is gone.
    testing::TemporaryDirectory directory_;
    testing::BackgroundProcess daemon_;
};

// One named connection to the bus, closed when the test ends.
class InterfaceEnvironmentBusConnection {
public:
    // Qt keeps connections by name, so each side needs its own name to become a separate peer on
    // the bus. Sharing one name would give both sides the same connection.
    InterfaceEnvironmentBusConnection(const QString& address, const QString& name)
        : name_(name), connection_(QDBusConnection::connectToBus(address, name)) {}
    // This removes the name from Qt's list. The connection itself closes when its last copy goes,
    // which includes the member destroyed right after this body.
    ~InterfaceEnvironmentBusConnection() { QDBusConnection::disconnectFromBus(name_); }

    QDBusConnection& operator*() { return connection_; }
    QDBusConnection* operator->() { return &connection_; }

private:
    QString name_;
    QDBusConnection connection_;
};

// Whether every read the environment asked the portal for was answered (its
// pending call is gone once its answer was handled).
bool interfaceEnvironmentReadsAnswered(const InterfaceEnvironment& environment) {
    // Relies on the pending calls being children of the environment or of its children. It is also
    // true before any read was made, so call it only after followSettingsPortal.
    return environment.findChildren<QDBusPendingCallWatcher*>().isEmpty();
}

TEST(InterfaceEnvironmentPortal, ReadsTheSettingsAndFollowsTheirChanges) {
    InterfaceEnvironmentPrivateBus bus;
    const auto address = bus.address();
    // An empty address means that no bus came up, and nothing below could work.
    ASSERT_FALSE(address.isEmpty());

    InterfaceEnvironmentBusConnection portalSide(address, QStringLiteral("vantely-test-portal"));
    ASSERT_TRUE(portalSide->isConnected());
    InterfaceEnvironmentPortalStandIn portal;
    // This key has the opposite sense of the setting: animations switched off must turn
    // reduceMotion on. The high-contrast key below maps straight across.
    portal.values[{"org.gnome.desktop.interface", "enable-animations"}] = false;
    portal.values[{"org.gnome.desktop.a11y.interface", "high-contrast"}] = true;
    // The object is registered before the service name, so whoever sees the name on the bus
    // already finds the object behind it.
    ASSERT_TRUE(portalSide->registerVirtualObject(DesktopSettingsPortal::path, &portal));
    ASSERT_TRUE(portalSide->registerService(DesktopSettingsPortal::service));

    InterfaceEnvironmentBusConnection environmentSide(address, QStringLiteral("vantely-test-environment"));
    ASSERT_TRUE(environmentSide->isConnected());
    InterfaceEnvironment environment;
    InterfaceEnvironmentSignals heard(environment);
    environment.followSettingsPortal(*environmentSide);

    // The two replies arrive separately, so the wait is for both settings together.
    ASSERT_TRUE(
        testing::processEventsUntil([&] { return environment.reduceMotion() && environment.increasedContrast(); }));
    // One read for each of the two settings the portal supplies; reduceTransparency is not asked
    // for.
    EXPECT_EQ(portal.reads, 2);
    EXPECT_FALSE(environment.reduceTransparency());

    portal.announce(*portalSide, "org.gnome.desktop.interface", "enable-animations", true);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !environment.reduceMotion(); }));
    // A value of another type, and a setting the environment does not read, change nothing.
    portal.announce(*portalSide, "org.gnome.desktop.a11y.interface", "high-contrast", QStringLiteral("yes"));
    // D-Bus delivers one sender's messages in order. When the valid false announced last has taken
    // effect, the two messages to be ignored have been delivered too, so the checks below need no
    // further wait.
    portal.announce(*portalSide, "org.gnome.desktop.interface", "color-scheme", 1u);
    portal.announce(*portalSide, "org.gnome.desktop.a11y.interface", "high-contrast", false);
    ASSERT_TRUE(testing::processEventsUntil([&] { return !environment.increasedContrast(); }));

    EXPECT_EQ(heard.reduceMotion, (std::vector<bool>{true, false}));
    EXPECT_EQ(heard.increasedContrast, (std::vector<bool>{true, false}));
    EXPECT_TRUE(heard.reduceTransparency.empty());
    portalSide->unregisterObject(DesktopSettingsPortal::path);
}

TEST(InterfaceEnvironmentPortal, AChangeHeardBeforeTheFirstAnswerIsKept) {
    InterfaceEnvironmentPrivateBus bus;
    const auto address = bus.address();
    ASSERT_FALSE(address.isEmpty());
    InterfaceEnvironmentBusConnection portalSide(address, QStringLiteral("vantely-test-slow-portal"));
    InterfaceEnvironmentPortalStandIn portal;
    // Held replies let the test put a change between the moment a value is read and the moment its
    // answer arrives.
    portal.holdAnswers = true;
    // The animation key is left out, so the answer to that read is an error; it is held and
    // counted all the same.
    portal.values[{"org.gnome.desktop.a11y.interface", "high-contrast"}] = false;
    ASSERT_TRUE(portalSide->registerVirtualObject(DesktopSettingsPortal::path, &portal));
    ASSERT_TRUE(portalSide->registerService(DesktopSettingsPortal::service));

    InterfaceEnvironmentBusConnection environmentSide(address, QStringLiteral("vantely-test-slow-environment"));
    InterfaceEnvironment environment;
    environment.followSettingsPortal(*environmentSide);
    ASSERT_TRUE(testing::processEventsUntil([&] { return portal.heldAnswers.size() == 2; }));
    portal.announce(*portalSide, "org.gnome.desktop.a11y.interface", "high-contrast", true);
    // The signal overtakes the held answer, so the setting turns on while the first read is still
    // open.
    ASSERT_TRUE(testing::processEventsUntil([&] { return environment.increasedContrast(); }));

    // The older answer, false, arrives last and is not taken.
    InterfaceEnvironmentSignals heard(environment);
    // The recorder was attached after the setting had turned on, so its empty list later proves
    // that the value did not even drop to false for a moment.
    portal.sendHeldAnswers(*portalSide);
    // Waits until the late answers have been handled; checking sooner would pass simply because
    // they were still on their way.
    ASSERT_TRUE(testing::processEventsUntil([&] { return interfaceEnvironmentReadsAnswered(environment); }));
    EXPECT_TRUE(environment.increasedContrast());
    EXPECT_TRUE(heard.increasedContrast.empty());
    portalSide->unregisterObject(DesktopSettingsPortal::path);
}

TEST(InterfaceEnvironmentPortal, WithoutAPortalOnTheBusTheSettingsStayOff) {
    InterfaceEnvironmentPrivateBus bus;
    const auto address = bus.address();
    ASSERT_FALSE(address.isEmpty());
    InterfaceEnvironmentBusConnection environmentSide(address, QStringLiteral("vantely-test-portal-absent"));
    ASSERT_TRUE(environmentSide->isConnected());
    InterfaceEnvironment environment;
    InterfaceEnvironmentSignals heard(environment);
    environment.followSettingsPortal(*environmentSide);
    // The settings are off from the start, so the checks below prove something only once the reads
    // have finished.
    ASSERT_TRUE(testing::processEventsUntil([&] { return interfaceEnvironmentReadsAnswered(environment); }));
    EXPECT_FALSE(environment.reduceMotion());
    EXPECT_FALSE(environment.increasedContrast());
    EXPECT_TRUE(heard.reduceMotion.empty() && heard.increasedContrast.empty());
}

}  // namespace
}  // namespace vantely
