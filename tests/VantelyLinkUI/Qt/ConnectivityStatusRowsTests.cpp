/*
 * Builds the connectivity rows from snapshots and compares what stands in their layout with an
 * expected list. statusCases pairs each snapshot with ShownStatus entries, and statusShown reads a
 * widget back into the same form, so order, texts and flags are compared in one step. The cases
 * run on fresh widgets, on one widget that is reused, and in the dark look. Expected texts go
 * through linkText like the button text, so the tests do not depend on fixed wording.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "VantelyLinkUI/Qt/ConnectivityStatusRow.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRows.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "tests/VantelyUI/Qt/ComponentLooks.hpp"
#include "tests/support/QtTestApplication.hpp"

// The connectivity rows as widgets: which rows and notes stand in which
// order, what they read, which values are green, and the settings button.

namespace vantely {
namespace {

using StatusSnapshot = LinkConnectivitySnapshot;

/// What one shown widget of the column says: a row's name, symbol, value
/// and green flag, or a note's or the button's name alone.
struct ShownStatus {
    std::string name;
    std::string symbol;
    QString value;
    bool active = false;
    // Compares all four fields, which lets whole vectors be compared with one EXPECT_EQ.
    friend bool operator==(const ShownStatus&, const ShownStatus&) = default;
};

// GoogleTest finds this operator through the argument's namespace and uses it in failure messages.
// A relay row prints as its name, then [cloud], its value and, if green, the word active.
std::ostream& operator<<(std::ostream& out, const ShownStatus& shown) {
    out << shown.name;
    if (!shown.symbol.empty()) out << " [" << shown.symbol << "] " << shown.value.toStdString();
    return out << (shown.active ? " active" : "");
}

std::vector<ShownStatus> statusShown(ConnectivityStatusRows& rows) {
    std::vector<ShownStatus> shown;
    const auto* layout = rows.layout();
    // Walks the layout and not the child list, since layout order is what places the widgets on
    // screen.
    for (int index = 0; index < layout->count(); ++index) {
        auto* widget = layout->itemAt(index)->widget();
        // Spacers and nested layouts have no widget. isHidden is true only for a widget that is
        // hidden itself, so the result does not depend on whether the parent is on screen.
        if (widget == nullptr || widget->isHidden()) continue;
        if (const auto* row = dynamic_cast<ConnectivityStatusRow*>(widget)) {
            // The colour is checked here and not stored in the entry, so each test that reads the
            // rows also verifies that the palette agrees with the active flag.
            EXPECT_EQ(row->value().palette().color(QPalette::WindowText),
                      row->isActive() ? linkSuccessColour() : secondaryForegroundStyle());
            shown.push_back(
                {widget->objectName().toStdString(), row->title().symbolName(), row->value().text(), row->isActive()});
        } else {
            shown.push_back({widget->objectName().toStdString(), {}, {}, false});
        }
    }
    return shown;
}

constexpr const char* statusDirectSymbol = "point.3.connected.trianglepath.dotted";

// Adds the connectivity. prefix to the name, while statusNote takes the full key.
ShownStatus statusRow(const char* name, const char* symbol, const QString& value, bool active = false) {
    return {std::string("connectivity.") + name, symbol, value, active};
}
ShownStatus statusNote(const char* key) { return {key, {}, {}, false}; }
QString statusConnected(std::int64_t count) { return linkText("connectivity.connected", {count}); }

// The three unknown rows are expected both without a snapshot and with one that fails its check.
ShownStatus statusUnknownDirect() { return statusRow("direct", statusDirectSymbol, linkText("connectivity.unknown")); }
ShownStatus statusUnknownRelay() { return statusRow("relay", "cloud", linkText("connectivity.unknown")); }
ShownStatus statusUnknownMapping() { return statusRow("mapping", "network", linkText("connectivity.unknown")); }
// The inactive relay and mapping rows are what a default snapshot shows, whether running or not.
ShownStatus statusInactiveRelay() { return statusRow("relay", "cloud", linkText("connectivity.relay.inactive")); }
ShownStatus statusInactiveMapping() {
    return statusRow("mapping", "network", linkText("connectivity.mapping.inactive"));
}
// Among the cases below, this note is expected exactly where the snapshot is running.
ShownStatus statusAuthorizationNote() { return statusNote("connectivity.authorization"); }

StatusSnapshot statusRunning() {
    StatusSnapshot snapshot;
    snapshot.isRunning = true;
    return snapshot;
}

struct StatusCase {
    const char* name;
    // A function and not a value, so that lambdas returning either nullopt or a plain snapshot fit
    // the same field.
    std::function<std::optional<StatusSnapshot>()> snapshot;
    std::vector<ShownStatus> shown;
};

/// Made when a test runs: the texts come from the bundle.
std::vector<StatusCase> statusCases() {
    // With no direct connections, the direct row tells three states apart: unknown without a
    // usable snapshot, waiting while running, and inactive otherwise.
    return {
        {"NoSnapshot",
         [] { return std::nullopt; },
         {statusUnknownDirect(), statusUnknownRelay(), statusUnknownMapping()}},
        {"InvalidWithLocalConnectionsWhileRunning",
         [] {
             auto snapshot = statusRunning();
             // The local row is expected even though the snapshot fails its check; only direct,
             // relay and mapping fall back to unknown.
             snapshot.localConnections = 2;
             // A transport split without its other two counters fails the check.
             snapshot.directTCPConnections = 1;
             return snapshot;
         },
         {statusUnknownDirect(), statusUnknownRelay(), statusUnknownMapping(),
          statusRow("local", "wifi", statusConnected(2), true), statusAuthorizationNote()}},
        {"DirectSplitByTransport",
         [] {
             auto snapshot = statusRunning();
             // The three transport counters are all set and add up to the total, 0 + 1 + 0 = 1, so
             // the single direct row gives way to three. The zero counters read waiting because
             // the snapshot is running.
             snapshot.directConnections = 1;
             snapshot.directTCPConnections = 0;
             snapshot.directUDP4Connections = 1;
             snapshot.directUDP6Connections = 0;
             return snapshot;
         },
         {statusRow("directTCP", statusDirectSymbol, linkText("connectivity.waiting")),
          statusRow("directUDP4", statusDirectSymbol, statusConnected(1), true),
          statusRow("directUDP6", statusDirectSymbol, linkText("connectivity.waiting")), statusInactiveRelay(),
          statusInactiveMapping(), statusAuthorizationNote()}},
        {"RunningWithoutSplit",
         statusRunning,
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.waiting")), statusInactiveRelay(),
          statusInactiveMapping(), statusAuthorizationNote()}},
        {"NotRunning",
         [] { return StatusSnapshot(); },
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.inactive")), statusInactiveRelay(),
          statusInactiveMapping()}},
        {"RelayConnectionsWhileStandingBy",
         [] {
             auto snapshot = statusRunning();
             snapshot.relay = StatusSnapshot::Relay::standingBy;
             // A connection count outranks the relay state: with 3 connections the row reads
             // connected and is green, although the state is standingBy.
             snapshot.relayConnections = 3;
             snapshot.otherConnections = 1;
             return snapshot;
         },
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.waiting")),
          statusRow("relay", "cloud", statusConnected(3), true), statusInactiveMapping(),
          statusRow("other", "lock.shield", statusConnected(1), true), statusAuthorizationNote()}},
        {"InstalledWithProviders",
         [] {
             StatusSnapshot snapshot;
             snapshot.mapping = StatusSnapshot::Mapping::installed;
             // The names are joined in this order with a comma and follow the installed text after
             // a middle dot. With no providers, as in the next case, the dot is left out too.
             snapshot.providers = {StatusSnapshot::Provider::upnp, StatusSnapshot::Provider::pcp};
             snapshot.upstreamTranslation = true;
             return snapshot;
         },
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.inactive")), statusInactiveRelay(),
          statusRow("mapping", "network",
                    linkText("connectivity.mapping.installed") + QString::fromUtf8(" \u00B7 ") +
                        linkText("connectivity.provider.upnp") + ", " + linkText("connectivity.provider.pcp")),
          statusNote("connectivity.unverified"), statusNote("connectivity.upstream")}},
        {"InstalledWithoutProviders",
         [] {
             StatusSnapshot snapshot;
             snapshot.mapping = StatusSnapshot::Mapping::installed;
             return snapshot;
         },
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.inactive")), statusInactiveRelay(),
          statusRow("mapping", "network", linkText("connectivity.mapping.installed")),
          statusNote("connectivity.unverified")}},
        {"LocalNetworkAccessRequired",
         [] {
             StatusSnapshot snapshot;
             // Gives two extra entries, the detail note and then the settings button, which
             // statusShown reports by name like a note.
             snapshot.mapping = StatusSnapshot::Mapping::localNetworkAccessRequired;
             return snapshot;
         },
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.inactive")), statusInactiveRelay(),
          statusRow("mapping", "network", linkText("connectivity.mapping.localNetworkAccessRequired")),
          statusNote("connectivity.localNetwork.detail"), statusNote("connectivity.localNetwork.settings")}},
        {"CleanupUnconfirmedWhileRunning",
         [] {
             auto snapshot = statusRunning();
             snapshot.mapping = StatusSnapshot::Mapping::cleanupPending;
             snapshot.cleanupUnconfirmed = true;
             return snapshot;
         },
         {statusRow("direct", statusDirectSymbol, linkText("connectivity.waiting")), statusInactiveRelay(),
          statusRow("mapping", "network", linkText("connectivity.mapping.cleanupPending")),
          statusNote("connectivity.cleanup"), statusAuthorizationNote()}},
    };
}

/// The rows at a details column's width, laid out.
void fitStatusRows(ConnectivityStatusRows& rows) {
    constexpr int width = 380;
    // Wrapped text can need more height at this width than the size hint allows, so the larger of
    // the two is used.
    rows.resize(width, std::max(rows.sizeHint().height(), rows.heightForWidth(width)));
    testing::processPendingEvents();
}

TEST(ConnectivityStatusRowsTests, RowsAndNotesFollowTheSnapshot) {
    for (const auto& [name, snapshot, expected] : statusCases()) {
        SCOPED_TRACE(name);
        ConnectivityStatusRows rows([] {});
        rows.setSnapshot(snapshot());
        rows.show();
        fitStatusRows(rows);
        EXPECT_EQ(statusShown(rows), expected);
        testing::saveScreenshot(rows, "VantelyLinkUI/cards", std::string("ConnectivityStatusRows") + name);
    }
}

TEST(ConnectivityStatusRowsTests, ANewSnapshotReusesTheRowsAndHidesWhatNoLongerApplies) {
    ConnectivityStatusRows rows([] {});
    rows.show();
    // Fetched before any snapshot is set, so the row must exist from construction on.
    auto* direct = rows.findChild<ConnectivityStatusRow*>("connectivity.direct");
    ASSERT_NE(direct, nullptr);
    // The cases run in turn on the same widget, so anything left over shows up as an extra entry.
    // The three transport rows, for example, must be gone when RunningWithoutSplit follows
    // DirectSplitByTransport.
    for (const auto& [name, snapshot, expected] : statusCases()) {
        SCOPED_TRACE(name);
        rows.setSnapshot(snapshot());
        fitStatusRows(rows);
        EXPECT_EQ(statusShown(rows), expected);
    }
    rows.setSnapshot(std::nullopt);
    // The same pointer shows that the row was updated in place and not replaced by an equal one.
    EXPECT_EQ(rows.findChild<ConnectivityStatusRow*>("connectivity.direct"), direct);
    EXPECT_EQ(statusShown(rows),
              (std::vector<ShownStatus>{statusUnknownDirect(), statusUnknownRelay(), statusUnknownMapping()}));
}

TEST(ConnectivityStatusRowsTests, TheSettingsButtonRunsTheOwnersAction) {
    // Declared before the rows because their action captures it by reference and must not outlive
    // it.
    int opened = 0;
    ConnectivityStatusRows rows([&] { ++opened; });
    StatusSnapshot snapshot;
    snapshot.mapping = StatusSnapshot::Mapping::localNetworkAccessRequired;
    rows.setSnapshot(snapshot);
    rows.show();
    fitStatusRows(rows);
    auto* button = rows.findChild<QPushButton*>("connectivity.localNetwork.settings");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), linkText("connectivity.localNetwork.settings"));
    EXPECT_TRUE(button->isFlat());
    EXPECT_TRUE(button->isEnabled());
    // click() runs the connected action before it returns, so the count can be read at once. It
    // does nothing on a disabled button, hence the check above.
    button->click();
    EXPECT_EQ(opened, 1);
    // Laid out below the detail it belongs to.
    auto* detail = rows.findChild<QWidget*>("connectivity.localNetwork.detail");
    ASSERT_NE(detail, nullptr);
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so one more is
    // subtracted. A detail ending at 119 and a button starting at 126 have a gap of 126 - 119 - 1
    // = 6.
    EXPECT_EQ(button->geometry().top() - detail->geometry().bottom() - 1, ConnectivityStatusRows::spacing);
}

TEST(ConnectivityStatusRowsTests, ARowSpeaksAsOneElementAndItsValueWraps) {
    ConnectivityStatusRows rows([] {});
    auto snapshot = statusRunning();
    snapshot.relayConnections = 2;
    rows.setSnapshot(snapshot);
    rows.show();
    // A narrow width that puts pressure on the value, with the height asked for that same width.
    rows.resize(120, rows.heightForWidth(120));
    testing::processPendingEvents();
    auto* relay = rows.findChild<ConnectivityStatusRow*>("connectivity.relay");
    ASSERT_NE(relay, nullptr);
    EXPECT_EQ(relay->accessibleName(), linkText("connectivity.relay") + ", " + statusConnected(2));
    EXPECT_TRUE(relay->value().wordWrap());
    // Tests a single flag, because the alignment can hold a vertical part as well.
    EXPECT_TRUE(relay->value().alignment() & Qt::AlignTrailing);
    // QRect::right() is the last column inside the row, so at a width of 120 the largest allowed
    // value is 119.
    EXPECT_LE(relay->geometry().right(), rows.width() - 1);
}

TEST(ConnectivityStatusRowsTests, TheRowsInTheDarkAppearance) {
    // Created before the rows and kept until the test ends, so each widget is built, read and
    // destroyed under this look.
    const testing::ScopedComponentLook dark(testing::componentLooks[1]);
    for (const auto& [name, snapshot, expected] : statusCases()) {
        SCOPED_TRACE(name);
        ConnectivityStatusRows rows([] {});
        rows.setSnapshot(snapshot());
        rows.show();
        fitStatusRows(rows);
        // The palette's secondary colour of the dark look, asked again.
        EXPECT_EQ(statusShown(rows), expected);
        // The suffix keeps these images from overwriting those of the first test, which use the
        // same case names.
        testing::saveScreenshot(rows, "VantelyLinkUI/cards", std::string("ConnectivityStatusRows") + name + "-dark");
    }
}

}  // namespace
}  // namespace vantely
