/*
 * Asks the local user whether to let a guest in, without blocking the main thread. The question is
 * carried to the main actor, where a dialog is opened and its answer is raced against the
 * request's deadline. Only a click on the allow button yields true; closing the dialog or running
 * out of time yields false.
 */
#include "VantelyLinkApp/Qt/LinkConsentPrompt.hpp"

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyLinkApp/LinkMainTexts.hpp"

namespace vantely {

namespace {

QString linkConsentText(std::string_view key) { return QString::fromStdString(LinkMainTexts::shared().text(key)); }

/// Closes and releases the dialog however the question ends.
struct LinkConsentDialogRelease {
    QMessageBox* dialog;
    ~LinkConsentDialogRelease() {
        // Disconnecting comes first because closing emits `finished`, whose handler would resume
        // the completion again. The deletion is left to the event loop, so the dialog is not
        // destroyed beneath a signal it is still emitting.
        QObject::disconnect(dialog, nullptr, nullptr, nullptr);
        dialog->close();
        dialog->deleteLater();
    }
};

runtime::asio::awaitable<bool> linkConsentDeadline(runtime::Clock clock, runtime::ContinuousInstant deadline) {
    // The deadline is a point in time, so only what remains of it is slept: asked 5 seconds into a
    // 30-second allowance, this waits 25.
    co_await clock.sleep(deadline - clock.now());
    co_return false;
}

runtime::asio::awaitable<bool> askOnMainThread(ConsentRequest request, runtime::Clock clock) {
    auto* dialog = new QMessageBox(QMessageBox::Question, linkConsentText("consent.title"),
                                   linkConsentText("consent.detail"), QMessageBox::NoButton);
    // The dialog has no parent to delete it. This guard lives in the coroutine's frame, so it also
    // runs when the wait is left by an exception or the frame is destroyed.
    LinkConsentDialogRelease release{dialog};
    dialog->setObjectName(linkConsentPromptName);
    auto* allow = dialog->addButton(linkConsentText("consent.allow"), QMessageBox::AcceptRole);
    auto* deny = dialog->addButton(linkConsentText("consent.deny"), QMessageBox::RejectRole);
    allow->setObjectName("consentAllow");
    deny->setObjectName("consentDeny");
    // Nobody is let in by a stray Return: denying is the default.
    dialog->setDefaultButton(deny);
    dialog->setEscapeButton(deny);
    dialog->setWindowFlag(Qt::WindowStaysOnTopHint);

    runtime::Completion<bool> answered;
    // QMessageBox reports the clicked button before `finished`, so Allow resumes the completion
    // with true and then with false. The result depends on the first value being the one that
    // stands.
    QObject::connect(dialog, &QMessageBox::buttonClicked, dialog,
                     [answered, allow](QAbstractButton* button) { answered.resume(button == allow); });
    QObject::connect(dialog, &QDialog::finished, dialog, [answered](int) { answered.resume(false); });
    // Unlike exec(), open() returns at once and starts no nested event loop, so the coroutine goes
    // on to the race below.
    dialog->open();
    dialog->raise();
    dialog->activateWindow();

    std::vector<runtime::asio::awaitable<bool>> contenders;
    contenders.push_back(answered.wait());
    contenders.push_back(linkConsentDeadline(std::move(clock), request.deadline));
    const bool allowed = co_await runtime::race(std::move(contenders));
    co_return allowed;
}

}  // namespace

runtime::asio::awaitable<bool> askLinkConsent(ConsentRequest request, runtime::Clock clock) {
    // Named, not temporaries of the await: g++ 12 destroys those too early.
    auto operation = [request, clock = std::move(clock)]() { return askOnMainThread(request, clock); };
    auto asked = runtime::MainActor::run(std::move(operation));
    co_return co_await std::move(asked);
}

}  // namespace vantely
