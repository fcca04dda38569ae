/*
 * Checks what three menu items, a title, a primary step and a separate pause, show and do for a
 * given persistent-access status. Preview models cover the mapping from status to items without
 * starting anything. For the live tests, one helper scripts a worker phase and brings the model up
 * to its first inspection; the tests then settle both loops before they read the items. The
 * bench's script is the shared state: it supplies the service an inspection finds and records the
 * control calls, so the tests clear those calls before a trigger to count what that trigger
 * caused.
 */
#include <gtest/gtest.h>

#include <QtGui/QAction>
#include <QtWidgets/QMenu>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessMenu.hpp"
#include "tests/VantelyLinkUI/LinkApplicationModelTesting.hpp"
#include "tests/VantelyLinkUI/PersistentAccessModelBench.hpp"
#include "tests/support/QtTestApplication.hpp"

// The persistent-access items of the menu-bar menu over preview models and
// over live models whose worker controls are scripted.

namespace vantely {
namespace {

namespace asio = runtime::asio;

// Runs a fixed four rounds and does not test for idleness. Work on the bench can queue Qt events
// and a Qt event can spawn a task on the bench, so a single pass could leave follow-up work
// undone.
void settlePersistentAccessMenu(testing::LinkApplicationBench& bench) {
    for (int round = 0; round < 4; ++round) {
        bench.settle();
        testing::processPendingEvents();
    }
}

/// A live model with this computer prepared and the server checked, whose
/// worker runs in `phase` for an enabled intent, inspected once.
std::shared_ptr<LinkApplicationModel> livePersistentAccessMenuModel(testing::LinkApplicationBench& bench,
                                                    AfterLoginWorkerSnapshot::Phase phase) {
    // Scripted before the model is made, so the inspection at the end finds this phase.
    bench.script->service = testing::PersistentAccessServiceSpec{.phase = phase}.build();
    auto model = bench.makeWithGroup();
    // The closure is a temporary whose captures die at the end of this statement, so the coroutine
    // has to finish inside play.
    bench.play([&]() -> asio::awaitable<void> { co_await model->prepareMac(); });
    bench.play([&]() -> asio::awaitable<void> { co_await model->checkNativeService(); });
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    return model;
}

TEST(PersistentAccessMenuTests, TheItemsFollowTheStatusInPreview) {
    struct Case {
        PersistentAccessPresentation worker;
        std::optional<LinkPrimaryAction> action;
        const char* key;
        // Whether the separate pause item shows. It is false for available, where the primary item
        // is already the pause, and true for starting, which has no primary step at all.
        bool pause;
    };
    const Case cases[] = {{PersistentAccessPresentation::available, LinkPrimaryAction::pause, "persistent.pause", false},
                          {PersistentAccessPresentation::policy, LinkPrimaryAction::retryEnable, "worker.retry", true},
                          {PersistentAccessPresentation::off, LinkPrimaryAction::enable, "persistent.enable", false},
                          {PersistentAccessPresentation::paused, LinkPrimaryAction::resume, "persistent.resume", false},
                          {PersistentAccessPresentation::starting, std::nullopt, nullptr, true}};
    for (const auto& [worker, action, key, pause] : cases) {
        SCOPED_TRACE(caseName(worker));
        testing::LinkApplicationBench bench;
        auto model = bench.makePreview(SetupPreview::ready, worker);
        // Declared after the model, so the menu is destroyed first, while the model its items read
        // still exists.
        QMenu menu;
        int opened = 0;
        auto* items = new PersistentAccessMenu(*model, [&] { ++opened; }, menu);
        // Hidden actions stay in the list, so the count is 3 in every case, even where just the
        // title shows beside one other item. The assertion also guards the index below.
        ASSERT_EQ(menu.actions().size(), 3);
        EXPECT_EQ(menu.actions()[0], &items->titleItem());
        EXPECT_EQ(items->titleItem().text(), linkText(LinkStatusPresentation(*model).titleKey()));
        EXPECT_FALSE(items->titleItem().isEnabled());
        EXPECT_EQ(items->shownAction(), action);
        EXPECT_EQ(items->primaryItem().isVisible(), action.has_value());
        // Without an action the key is null and must not reach linkText.
        if (action) {
            EXPECT_EQ(items->primaryItem().text(), linkText(key));
            EXPECT_FALSE(items->primaryItem().isEnabled()) << "a preview starts nothing";
        }
        EXPECT_EQ(items->pauseItem().isVisible(), pause);
        EXPECT_EQ(items->pauseItem().text(), linkText("persistent.pause"));
        EXPECT_FALSE(items->pauseItem().isEnabled());
        if (worker == PersistentAccessPresentation::policy) {
            // Popup returns at once, whereas exec would block the test. Policy is the case
            // pictured because title, retry and pause all show in it.
            menu.popup(QPoint(0, 0));
            ASSERT_TRUE(testing::processEventsUntil([&] { return menu.isVisible(); }));
            testing::saveScreenshot(menu, "VantelyLinkUI/cards", "PersistentAccessMenu-Policy");
            menu.hide();
        }
        EXPECT_EQ(opened, 0);
    }
}

TEST(PersistentAccessMenuTests, ThePrimaryItemOpensTheWindowBeforeTheActionStarts) {
    testing::LinkApplicationBench bench;
    auto model = livePersistentAccessMenuModel(bench, AfterLoginWorkerSnapshot::Phase::available);
    QMenu menu;
    // Holds one entry for each opening: the number of control calls recorded by that moment.
    std::vector<std::size_t> callsWhenOpened;
    auto* items = new PersistentAccessMenu(*model, [&] { callsWhenOpened.push_back(bench.script->calls.size()); },
                                           menu);
    settlePersistentAccessMenu(bench);
    ASSERT_EQ(items->shownAction(), LinkPrimaryAction::pause);
    EXPECT_TRUE(items->primaryItem().isEnabled());
    EXPECT_FALSE(items->pauseItem().isVisible()) << "the step is itself the pause";

    // Drops the calls made while the model was prepared, such as the inspection, so that the
    // counting starts from zero.
    bench.script->calls.clear();
    items->primaryItem().trigger();
    // One entry means the window opened once, and its 0 means no control had been called yet. Had
    // the pause run first, the entry would be 1.
    ASSERT_EQ(callsWhenOpened, std::vector<std::size_t>{0});
    EXPECT_TRUE(bench.script->calls.empty()) << "the trigger only starts a task";
    settlePersistentAccessMenu(bench);
    EXPECT_EQ(bench.script->count("pause"), 1);
}

TEST(PersistentAccessMenuTests, ThePauseItemPausesWithoutOpeningTheWindowAndWaitsOutAnOperation) {
    testing::LinkApplicationBench bench;
    auto model = livePersistentAccessMenuModel(bench, AfterLoginWorkerSnapshot::Phase::waitingForPolicy);
    QMenu menu;
    int opened = 0;
    auto* items = new PersistentAccessMenu(*model, [&] { ++opened; }, menu);
    settlePersistentAccessMenu(bench);
    ASSERT_EQ(items->shownAction(), LinkPrimaryAction::retryEnable);
    ASSERT_TRUE(items->pauseItem().isVisible());
    EXPECT_TRUE(items->pauseItem().isEnabled());

    const runtime::Completion<> done;
    // Spawned, not played, because the operation has to stay open while the items are read. It
    // ends when done is resumed; the copy of done in the closure shares its state with the one
    // here.
    auto running = runtime::spawn(bench.executor(),
                                  model->persistentAccess().perform(PersistentAccessOperation::enabling,
                                                                    [done]() -> asio::awaitable<void> {
                                                                        co_await done.wait();
                                                                    }));
    settlePersistentAccessMenu(bench);
    EXPECT_TRUE(items->pauseItem().isVisible()) << "persistent access still counts as on";
    EXPECT_FALSE(items->pauseItem().isEnabled());
    EXPECT_FALSE(items->primaryItem().isVisible()) << "no step while an operation runs";
    done.resume();
    settlePersistentAccessMenu(bench);
    ASSERT_TRUE(running.isFinished());
    EXPECT_TRUE(items->pauseItem().isEnabled());

    bench.script->calls.clear();
    items->pauseItem().trigger();
    settlePersistentAccessMenu(bench);
    EXPECT_EQ(bench.script->count("pause"), 1);
    // Covers the whole test: neither the operation nor the pause item called the window callback,
    // unlike the primary item.
    EXPECT_EQ(opened, 0);
}

TEST(PersistentAccessMenuTests, TheItemsAreUpdatedInPlaceWhenTheStatusChanges) {
    testing::LinkApplicationBench bench;
    auto model = livePersistentAccessMenuModel(bench, AfterLoginWorkerSnapshot::Phase::waitingForPolicy);
    QMenu menu;
    // Added before the persistent-access items, so it has to stay at index 0.
    menu.addAction("Quit");
    auto* items = new PersistentAccessMenu(*model, [] {}, menu);
    settlePersistentAccessMenu(bench);
    auto* title = &items->titleItem();
    EXPECT_EQ(title->text(), linkText("worker.policy.title"));

    // Changes just the script. The model still holds the old phase until the next inspection is
    // played.
    bench.script->service.worker->phase = AfterLoginWorkerSnapshot::Phase::available;
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    settlePersistentAccessMenu(bench);
    EXPECT_EQ(&items->titleItem(), title);
    EXPECT_EQ(title->text(), linkText("worker.available.title"));
    EXPECT_EQ(items->shownAction(), LinkPrimaryAction::pause);
    EXPECT_FALSE(items->pauseItem().isVisible());
    // Quit plus the same three items. A menu that appended new items on each change would hold
    // more than 4.
    ASSERT_EQ(menu.actions().size(), 4);
    EXPECT_EQ(menu.actions()[0]->text(), "Quit") << "the owner's items keep their place";
}

}  // namespace
}  // namespace vantely
