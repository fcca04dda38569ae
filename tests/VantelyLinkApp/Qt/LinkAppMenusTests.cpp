/*
 * Drives the tray menu, and then the main window, over models made by a LinkApplicationBench, and
 * checks what a user would see and trigger. The second fixture builds on the first, so both share
 * the bench, the current model and the quit counter, and the callbacks count instead of opening or
 * ending anything. The model's work and Qt's events both have to be pumped: a test changes the
 * model or triggers an item, then waits with until() or processes pending events before it looks.
 */
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtGui/QCloseEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include <memory>
#include <variant>

#include "VantelyLinkApp/LinkMainTexts.hpp"
#include "VantelyLinkApp/Qt/LinkAppMenus.hpp"
#include "VantelyLinkApp/Qt/LinkMainWindow.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessMenu.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/support/QtTestApplication.hpp"

// The tray's menu and the main window over real models: the items in their
// order, the stop item following a live share, the update item's disabling,
// and what closing the window does with and without a tray.

namespace vantely {
namespace {

QString mainText(const char* key) { return QString::fromStdString(LinkMainTexts::shared().text(key)); }

class LinkAppMenusTest : public ::testing::Test {
protected:
    // The menu goes first because the tray object built over it was given the model by reference.
    // Settling last lets work left by the released model finish while the bench is still there.
    void TearDown() override {
        menu.reset();
        model.reset();
        bench.settle();
    }

    // Settles the bench on each pass before asking `done`, so the model's own work moves on
    // together with Qt's events.
    bool until(const std::function<bool()>& done) {
        return testing::processEventsUntil([&] {
            bench.settle();
            return done();
        });
    }

    /// The tray menu over `made`.
    LinkTrayMenu& trayOver(std::shared_ptr<LinkApplicationModel> made) {
        // The fixture keeps its own share of the model, so the reference handed to the tray object
        // stays valid until TearDown().
        model = std::move(made);
        menu = std::make_unique<QMenu>();
        tray = new LinkTrayMenu(
            *model, [this] { ++opened; }, [this] { ++quits; }, *menu);
        return *tray;
    }

    /// The menu's items as their texts, a separator as "-", hidden ones left out.
    std::vector<QString> shownItems() const {
        std::vector<QString> texts;
        // Leaving hidden items out shifts the positions: index 1 is the separator while nothing is
        // shared, and the stop item once it shows.
        for (auto* action : menu->actions())
            if (action->isVisible()) texts.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
        return texts;
    }

    // Declared first and so destroyed last, after the menu and the model made from it.
    testing::LinkApplicationBench bench;
    std::shared_ptr<LinkApplicationModel> model;
    std::unique_ptr<QMenu> menu;
    // A plain pointer that the fixture never deletes; use it only while `menu` lives.
    LinkTrayMenu* tray = nullptr;
    int opened = 0;
    int quits = 0;
};

TEST_F(LinkAppMenusTest, TheTrayMenuListsItsItemsAndTheStopItemFollowsTheShare) {
    bench.script->invitationLink = "https://access.vantely.app/share/1B2C#menu-secret";
    auto made = bench.makeWithGroup();
    made->start();
    // The checks below describe an idle model that is prepared, so the preparation has to end
    // first.
    ASSERT_TRUE(until([&] { return made->preparationTask().isFinished(); }));
    auto& items = trayOver(made);
    testing::processPendingEvents();
    // The builder has no meta-object of its own, so Qt's cast cannot find it.
    PersistentAccessMenu* persistent = nullptr;
    for (auto* child : menu->children())
        if (auto* found = dynamic_cast<PersistentAccessMenu*>(child)) persistent = found;
    ASSERT_NE(persistent, nullptr);
    EXPECT_EQ(items.openItem().text(), mainText("menu.open"));
    EXPECT_FALSE(items.stopItem().isVisible()) << "no share";
    EXPECT_FALSE(items.updateItem().isEnabled()) << "no updater on this system";
    EXPECT_EQ(items.quitItem().text(), mainText("menu.quit"));
    const auto idle = shownItems();
    // Seven keeps the indexes below apart: the checks from the front read 0 to 2, those from the
    // back 4 and 6.
    ASSERT_GE(idle.size(), 7u);
    EXPECT_EQ(idle.front(), mainText("menu.open"));
    EXPECT_EQ(idle[1], QStringLiteral("-"));
    EXPECT_EQ(idle[2], persistent->titleItem().text());
    EXPECT_EQ(idle[idle.size() - 3], mainText("menu.update"));
    EXPECT_EQ(idle.back(), mainText("menu.quit"));

    // This only starts the sharing. The request appears later, so the next lines wait for the
    // model first and then for the item that follows it.
    runtime::spawn(runtime::MainActor::executor(), model->startTemporarySharing());
    ASSERT_TRUE(until([&] { return model->snapshot().temporaryShare.requestID().has_value(); }));
    EXPECT_TRUE(until([&] { return items.stopItem().isVisible(); }));
    EXPECT_EQ(shownItems()[1], mainText("menu.stop"));

    items.stopItem().trigger();
    EXPECT_TRUE(until([&] { return !model->snapshot().temporaryShare.requestID().has_value(); }));
    EXPECT_TRUE(until([&] { return !items.stopItem().isVisible(); }));

    // Both callbacks have run by the time trigger() returns, so the counters are read without
    // waiting.
    items.openItem().trigger();
    items.quitItem().trigger();
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(quits, 1);
}

TEST_F(LinkAppMenusTest, APreviewsUpdateItemIsDisabledAndItsStopDoesNothing) {
    auto& items = trayOver(bench.makePreview(SetupPreview::ready, PersistentAccessPresentation::available, true));
    testing::processPendingEvents();
    EXPECT_TRUE(items.stopItem().isVisible()) << "the preview's share has a request";
    items.stopItem().trigger();
    // Gives a stop, had one been started, the chance to take effect before the request is checked.
    bench.settle();
    EXPECT_TRUE(model->snapshot().temporaryShare.requestID().has_value()) << "no controller to stop";
    EXPECT_FALSE(items.updateItem().isEnabled());
}

class LinkMainWindowTest : public LinkAppMenusTest {
protected:
    // Makes a new model and a window over it. `tray` is the answer canReopen gives, captured by
    // value because the callback outlives this call.
    std::unique_ptr<LinkMainWindow> windowOver(bool compact, bool tray) {
        model = bench.makePreview(SetupPreview::ready);
        auto* content = new QWidget;
        // The test of the window's minimum size hint expects at least these numbers.
        content->setMinimumSize(850, 650);
        return std::make_unique<LinkMainWindow>(*model, content,
                                                LinkMainWindow::Behaviour{.compact = compact,
                                                                          .canReopen = [tray] { return tray; },
                                                                          .requestQuit = [this] { ++quits; },
                                                                          .appeared = [this] { ++appearances; }});
    }

    int appearances = 0;
};

TEST_F(LinkMainWindowTest, TheWindowIsTitledSizedAndHasOneMenu) {
    auto window = windowOver(false, true);
    window->show();
    testing::processPendingEvents();
    EXPECT_EQ(window->windowTitle(), mainText("Vantely Link"));
    EXPECT_EQ(window->size(), LinkMainWindow::defaultSize);
    EXPECT_GE(window->minimumSizeHint().width(), 850);
    EXPECT_GE(window->minimumSizeHint().height(), 650);
    const auto menus = window->menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.front()->text(), mainText("Vantely Link"));
    std::vector<QString> items;
    for (auto* action : menus.front()->menu()->actions())
        if (!action->isSeparator()) items.push_back(action->text());
    EXPECT_EQ(items, (std::vector<QString>{mainText("menu.update"), mainText("menu.quit")}));
    auto* quit = window->findChild<QAction*>("menuQuit");
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    quit->trigger();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(appearances, 1);

    auto compact = windowOver(true, true);
    compact->show();
    testing::processPendingEvents();
    // Measured on the central widget, since the window itself also has to hold its menu bar.
    EXPECT_EQ(compact->centralWidget()->size(), LinkMainWindow::compactSize);
    EXPECT_EQ(compact->minimumSize(), compact->maximumSize()) << "the window takes exactly its content's size";
}

// close() returns false in both cases because the window refuses the close; what differs is
// whether it hides or asks to quit.
TEST_F(LinkMainWindowTest, ClosingHidesTheWindowWithATrayAndAsksToQuitWithout) {
    auto withTray = windowOver(false, true);
    withTray->show();
    testing::processPendingEvents();
    EXPECT_FALSE(withTray->close());
    EXPECT_FALSE(withTray->isVisible());
    EXPECT_EQ(quits, 0);
    withTray->bringForward();
    EXPECT_TRUE(withTray->isVisible());
    EXPECT_EQ(appearances, 2) << "each showing counts";

    auto alone = windowOver(false, false);
    alone->show();
    testing::processPendingEvents();
    EXPECT_FALSE(alone->close());
    // The same counter as above, which hiding the first window left at 0.
    EXPECT_EQ(quits, 1);
    EXPECT_TRUE(alone->isVisible()) << "the delegate, not the close, ends the program";
}

}  // namespace
}  // namespace vantely
