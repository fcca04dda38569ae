/*
 * Asks for consent in a coroutine on a local io_context installed as the main actor, and checks
 * the answer after a click, a passed deadline and a cancelled task. Each test calls ask(), which
 * starts the question and returns its visible dialog, then ends the question and pumps with
 * until() until the task finishes. The clock is moved by the tests alone.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <optional>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkApp/LinkMainTexts.hpp"
#include "VantelyLinkApp/Qt/LinkConsentPrompt.hpp"
#include "tests/support/QtTestApplication.hpp"

// The guest consent dialog on a test main loop and the virtual clock: each
// way a question ends, and the dialog gone after every one.

namespace vantely {
namespace {

using namespace std::chrono_literals;

class LinkConsentPromptTest : public ::testing::Test {
protected:
    // The coroutine uses the clock and writes `answer`, so it has to end before the members go.
    // Cancelling is not enough: the context must still be polled for the task to finish.
    ~LinkConsentPromptTest() override {
        question.cancel();
        until([&] { return question.isFinished(); });
    }

    bool until(const std::function<bool()>& done) {
        return testing::processEventsUntil([&] {
            // poll() leaves the context stopped once it runs out of work, and without a restart
            // later polls would do nothing.
            context.restart();
            context.poll();
            return done();
        });
    }

    /// Asks from a background task, as the consent front does, and waits for the dialog.
    QMessageBox* ask() {
        const ConsentRequest request{.deadline = clock.now() + 120s};
        question = runtime::spawn(context.get_executor(), [this, request]() -> runtime::asio::awaitable<void> {
            answer = co_await askLinkConsent(request, clock.clock());
        });
        QMessageBox* shown = nullptr;
        // `shown` stays null when no dialog appears in time, so callers assert on it.
        until([&] { return (shown = dialog()) != nullptr; });
        return shown;
    }

    static QMessageBox* dialog() {
        for (auto* widget : QApplication::topLevelWidgets())
            if (widget->objectName() == linkConsentPromptName && widget->isVisible())
                return qobject_cast<QMessageBox*>(widget);
        return nullptr;
    }

    boost::asio::io_context context;
    runtime::MainActor::Installation installation = runtime::MainActor::install(context.get_executor());
    runtime::VirtualClock clock;
    runtime::Task<void> question;
    std::optional<bool> answer;
};

TEST_F(LinkConsentPromptTest, TheUsersButtonIsTheAnswer) {
    for (const bool allow : {true, false}) {
        auto* shown = ask();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(shown->windowTitle(), QString::fromStdString(LinkMainTexts::shared().text("consent.title")));
        EXPECT_EQ(shown->defaultButton()->objectName(), "consentDeny") << "Return lets nobody in";
        if (allow) testing::saveScreenshot(*shown, "VantelyLinkApp", "ConsentPrompt");
        shown->findChild<QAbstractButton*>(allow ? "consentAllow" : "consentDeny")->click();
        ASSERT_TRUE(until([&] { return question.isFinished(); }));
        EXPECT_EQ(answer, allow);
        EXPECT_TRUE(until([] { return dialog() == nullptr; }));
    }
}

TEST_F(LinkConsentPromptTest, TheDeadlineAndAWithdrawnQuestionDenyAndCloseTheDialog) {
    ASSERT_NE(ask(), nullptr);
    ASSERT_TRUE(until([&] { return clock.sleeperCount() == 1; }));
    clock.advance(120s - 1ns);
    // Pumps with nothing to wait for, so that an answer given 1 ns too early would show in the
    // next check.
    until([] { return true; });
    EXPECT_FALSE(question.isFinished());
    clock.advance(1ns);
    ASSERT_TRUE(until([&] { return question.isFinished(); }));
    EXPECT_EQ(answer, false);
    EXPECT_TRUE(until([] { return dialog() == nullptr; }));

    answer.reset();
    auto* shown = ask();
    ASSERT_NE(shown, nullptr);
    question.cancel();
    ASSERT_TRUE(until([&] { return question.isFinished(); }));
    // A cancelled coroutine never reaches its assignment. The reset above keeps the first
    // question's false from being read here.
    EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(until([] { return dialog() == nullptr; })) << "the withdrawn question's dialog closes";
}

}  // namespace
}  // namespace vantely
