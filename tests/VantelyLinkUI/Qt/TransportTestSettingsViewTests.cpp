/*
 * Drives the transport test settings view through its real widgets, with a model over an in-memory
 * store behind it. Each test builds store, model and view in that order, opens the group, clicks
 * or changes the model, then checks both the model and what is on screen. The model and the
 * toggles are checked right after a click, while notes and the reset button are awaited by pumping
 * events. Store and model are used by reference, so they must outlive the view.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "VantelyLinkPlatform/Connectivity/TransportTestSettings.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/TransportTestSettingsView.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "tests/support/QtTestApplication.hpp"

namespace vantely {
namespace {

/// A store in memory whose saves fail when told to.
struct TransportTestsViewStore {
    TransportTestPolicy stored;
    // Read at each save, so a test can let saves fail and then work again with the same model.
    bool saveFails = false;
    std::vector<TransportTestPolicy> saves;

    // The returned callbacks point at this store, so it must not be moved or destroyed while a
    // model uses them.
    TransportTestSettings settings() {
        return TransportTestSettings([this] { return stored; },
                                     [this](const TransportTestPolicy& policy) {
                                         // The attempt is recorded before the failure is thrown,
                                         // so refused saves can be counted, while stored keeps its
                                         // old value.
                                         saves.push_back(policy);
                                         if (saveFails) throw std::runtime_error("read-only");
                                         stored = policy;
                                     });
    }
};

/// Gives the view the height its content needs at a settings column's width.
void fitTransportTestsView(TransportTestSettingsView& view) {
    constexpr int width = 420;
    // Wrapped text can need more height at this width than the size hint says. heightForWidth
    // gives -1 when the height does not depend on the width, and the larger value then falls back
    // to the hint.
    view.resize(width, std::max(view.sizeHint().height(), view.heightForWidth(width)));
    testing::processPendingEvents();
}

/// The view, open and shown.
void showTransportTestsView(TransportTestSettingsView& view) {
    // The group must start closed. It is opened and shown because isVisible is true only when a
    // widget's parents are visible too, so checks on the notes would mean nothing in a hidden
    // view.
    EXPECT_FALSE(view.group().isExpanded());
    view.group().setExpanded(true);
    view.show();
    fitTransportTestsView(view);
}

TEST(TransportTestSettingsViewTests, TogglesSaveAndResetOffersItselfWhileRestricting) {
    TransportTestsViewStore store;
    TransportTestSettingsModel model(store.settings(), false);
    TransportTestSettingsView view(model, false);
    showTransportTestsView(view);

    EXPECT_TRUE(view.controls().isEnabled());
    EXPECT_TRUE(view.directTCPToggle().isChecked());
    EXPECT_TRUE(view.directUDPToggle().isChecked());
    // The store holds the default policy, so there is nothing to reset yet.
    EXPECT_FALSE(view.resetButton().isEnabled());
    EXPECT_FALSE(view.saveFailedNote().isVisible());
    EXPECT_FALSE(view.busyNote().isVisible());
    testing::saveScreenshot(view, "VantelyLinkUI", "TransportTestSettingsDefault");

    view.directUDPToggle().click();
    // The click reaches the model at once, but the reset button follows through the event loop and
    // has to be waited for.
    EXPECT_EQ(model.policy(), (TransportTestPolicy{.directTCP = true, .directUDP = false}));
    EXPECT_TRUE(testing::processEventsUntil([&] { return view.resetButton().isEnabled(); }));
    testing::saveScreenshot(view, "VantelyLinkUI", "TransportTestSettingsRestricted");

    view.resetButton().click();
    // Reset goes through the store like any other change, so the default policy is the last one
    // saved.
    EXPECT_EQ(store.saves.back(), TransportTestPolicy::defaultPolicy());
    EXPECT_TRUE(testing::processEventsUntil([&] { return !view.resetButton().isEnabled(); }));
    EXPECT_TRUE(view.directUDPToggle().isChecked());
}

TEST(TransportTestSettingsViewTests, ARefusedSaveSpringsBackAndShowsTheFailureAboveTheBusyNote) {
    TransportTestsViewStore store;
    store.saveFails = true;
    TransportTestSettingsModel model(store.settings(), false);
    TransportTestSettingsView view(model, false);
    showTransportTestsView(view);

    view.directTCPToggle().click();
    // The save was tried once and refused. The toggle is already back on without any events having
    // run, because the model kept its policy.
    EXPECT_EQ(store.saves.size(), 1u);
    EXPECT_TRUE(view.directTCPToggle().isChecked());
    EXPECT_TRUE(testing::processEventsUntil([&] { return view.saveFailedNote().isVisible(); }));
    // The refused change never took effect, so the policy is still the default and reset stays
    // off.
    EXPECT_FALSE(view.resetButton().isEnabled());

    view.setBenchmarkActive(true);
    EXPECT_TRUE(testing::processEventsUntil([&] { return view.busyNote().isVisible(); }));
    // The notes add height, so the view is fitted again before their positions are compared.
    fitTransportTestsView(view);
    EXPECT_LT(view.saveFailedNote().geometry().bottom(), view.busyNote().geometry().top());
    EXPECT_EQ(view.saveFailedNote().palette().color(QPalette::WindowText), QColor(Qt::red));
    testing::saveScreenshot(view, "VantelyLinkUI", "TransportTestSettingsSaveFailedBusy");

    view.setBenchmarkActive(false);
    store.saveFails = false;
    // A save that works clears the failure note left by the refused one.
    view.directTCPToggle().click();
    EXPECT_FALSE(model.policy().directTCP);
    EXPECT_TRUE(testing::processEventsUntil([&] { return !view.saveFailedNote().isVisible(); }));
}

TEST(TransportTestSettingsViewTests, EveryControlIsDisabledInPreviewAndWhileABenchmarkRuns) {
    struct Case {
        bool preview;
        bool benchmarkActive;
        bool enabled;
    };
    // The controls are enabled only in the first row, where there is neither a preview nor a
    // benchmark; either one alone is enough to disable them.
    const Case cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const auto& [preview, benchmarkActive, enabled] : cases) {
        // A failure names its row by both flags run together, such as "falsetrue" for a benchmark
        // outside a preview.
        SCOPED_TRACE(::testing::Message() << preview << benchmarkActive);
        TransportTestsViewStore store;
        // A restricting policy would enable reset in a live model. With the default stored, reset
        // would be off anyway and the benchmark row would prove nothing about it.
        store.stored = {.directTCP = false, .directUDP = true};
        TransportTestSettingsModel model(store.settings(), preview);
        TransportTestSettingsView view(model, benchmarkActive);
        showTransportTestsView(view);

        EXPECT_EQ(view.controls().isEnabled(), enabled);
        EXPECT_EQ(view.directTCPToggle().isEnabled(), enabled);
        EXPECT_EQ(view.directUDPToggle().isEnabled(), enabled);
        EXPECT_EQ(view.resetButton().isEnabled(), enabled);
        // The note follows the benchmark alone, so a preview disables the controls without showing
        // it.
        EXPECT_EQ(view.busyNote().isVisible(), benchmarkActive);
        // The title still opens and closes the group.
        EXPECT_TRUE(view.group().titleButton().isEnabled());
    }
}

TEST(TransportTestSettingsViewTests, APreviewChangeAssignedInCodeShows) {
    TransportTestsViewStore store;
    TransportTestSettingsModel model(store.settings(), true);
    TransportTestSettingsView view(model, false);
    showTransportTestsView(view);
    testing::saveScreenshot(view, "VantelyLinkUI", "TransportTestSettingsPreview");

    // The change comes from code and not from a click, so the toggle can follow only if the view
    // observes the model. The preview must still write nothing to the store.
    model.setPolicy({.directTCP = true, .directUDP = false});
    EXPECT_TRUE(testing::processEventsUntil([&] { return !view.directUDPToggle().isChecked(); }));
    EXPECT_TRUE(store.saves.empty());
}

}  // namespace
}  // namespace vantely
