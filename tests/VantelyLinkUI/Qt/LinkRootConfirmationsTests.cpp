// The confirmations of the irreversible group changes against a scripted
// pairing service that holds this computer's group with a tablet: their
// words for each request, cancelling, the removal of the device shown, and
// dissolving after persistent access is paused; nothing in a preview.

#include <gtest/gtest.h>

#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkRootConfirmations.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "tests/VantelyLinkUI/Qt/LinkRootViewTesting.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using testing::linkRootUntil;
using LinkConfirmationTestAction = LinkRootViewState::GroupAction;

// Holds a real pairing model over the scripted service, so a confirmed action shows up as a
// recorded change and a cancelled one as none. Each test calls `make` first, then an `ask…`
// method, which puts the request in `state` and returns the dialog that answers it.
class LinkRootConfirmationsTest : public ::testing::Test {
protected:
    void SetUp() override { pairing = service.pairingModel(bench); }
    // Goes from user to used: the window, then the application model the confirmations refer to,
    // then the pairing model. Only after these are released can the coordinator become idle, and
    // the wait keeps running the main loop so that tasks still holding it can end before the
    // fixture's members are destroyed.
    void TearDown() override {
        window.reset();
        model.reset();
        pairing.reset();
        EXPECT_TRUE(linkRootUntil(bench, [&] { return service.coordinatorIsIdle(); }));
    }

    /// The confirmations over a live model (or a preview one) with the pairing model.
    void make(bool preview = false) {
        // The preview gets the same live pairing model, so a change that slipped through would
        // still reach the service and be recorded.
        if (preview) {
            LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
            model = LinkApplicationModel::preview(std::move(snapshot), PersistentAccessPresentation::available, pairing,
                                                  bench.desktop.platform(bench.clock.clock()), bench.clock.clock());
        } else {
            model = bench.make(bench.services(pairing));
        }
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
        // Kept as a plain pointer that the fixture never deletes; it must not be used once
        // `window` is reset.
        confirmations = new LinkRootConfirmations(*model, state, *window);
    }

    /// The tablet as the group lists it.
    PairingDevice tablet() const {
        // Returns a copy, which stays usable after the tablet has been revoked and the group no
        // longer lists it. The group must have been read, as `SetUp` ensures.
        for (const auto& member : pairing->group()->members)
            if (member.id == service.tablet.device.id) return member;
        throw std::runtime_error("the tablet is not in the group");
    }
    // Two while the tablet is in the group, one after its removal, and zero when there is no
    // group.
    std::size_t members() const { return pairing->group() ? pairing->group()->members.size() : 0; }

    /// Asks for `device`'s removal, once the dialog shows.
    QMessageBox& askRemoval(const PairingDevice& device) {
        state.pendingRemoval.set(device);
        // `ASSERT` needs a function returning void, so a dialog that never shows is recorded as a
        // failure and the test goes on.
        EXPECT_TRUE(linkRootUntil(bench, [&] { return confirmations->removal().isVisible(); }));
        return confirmations->removal();
    }
    QMessageBox& askGroupAction(LinkConfirmationTestAction action) {
        state.pendingGroupAction.set(action);
        EXPECT_TRUE(linkRootUntil(bench, [&] { return confirmations->groupAction().isVisible(); }));
        return confirmations->groupAction();
    }

    // Needs a box with a standard Cancel button, since `button` returns null for one that was not
    // added.
    static QAbstractButton& cancelButton(QMessageBox& box) { return *box.button(QMessageBox::Cancel); }

    testing::LinkApplicationBench bench;
    // `service` is built from `loop`, so `loop` has to be declared before it.
    runtime::testing::TestLoop loop;
    testing::LinkRootPairingService service{loop};
    std::shared_ptr<DevicePairingModel> pairing;
    std::shared_ptr<LinkApplicationModel> model;
    LinkRootViewState state;
    std::unique_ptr<QWidget> window;
    LinkRootConfirmations* confirmations = nullptr;
};

TEST_F(LinkRootConfirmationsTest, EachRequestIsWordedByItsValue) {
    make();
    auto& removal = askRemoval(tablet());
    EXPECT_EQ(removal.windowModality(), Qt::WindowModal);
    EXPECT_EQ(removal.windowTitle(), linkText("pair.removeTitle"));
    EXPECT_EQ(removal.text(), linkText("pair.removeTitle"));
    EXPECT_EQ(removal.informativeText(), linkText("pair.removeDetail", {std::string("Kitchen Tablet")}));
    // Checks the name itself as well: the comparison above would also hold if the text dropped its
    // argument, because both sides come from `linkText`.
    EXPECT_TRUE(removal.informativeText().contains(QStringLiteral("Kitchen Tablet")));
    EXPECT_EQ(confirmations->removeButton().text(), linkText("pair.remove"));
    EXPECT_EQ(removal.buttons().size(), 2);
    EXPECT_EQ(removal.buttonRole(&confirmations->removeButton()), QMessageBox::DestructiveRole);
    EXPECT_EQ(linkButtonStyle(confirmations->removeButton()), LinkButtonStyle::destructive);
    // Ties Escape to Cancel, so the key can't trigger the destructive button.
    EXPECT_EQ(removal.escapeButton(), &cancelButton(removal));
    testing::saveScreenshot(removal, "VantelyLinkUI/cards", "RootView-removalConfirmation");
    cancelButton(removal).click();

    struct Case {
        LinkConfirmationTestAction action;
        const char* title;
        const char* message;
    };
    const Case cases[] = {
        {LinkConfirmationTestAction::leave, "group.leave", "group.leaveDetail"},
        {LinkConfirmationTestAction::dissolve, "group.dissolve", "group.dissolveDetail"},
    };
    // The title's key also words the confirming button, so one entry covers the window title, the
    // text and the button.
    for (const auto& [action, title, message] : cases) {
        SCOPED_TRACE(title);
        auto& box = askGroupAction(action);
        EXPECT_EQ(box.windowModality(), Qt::WindowModal);
        EXPECT_EQ(box.windowTitle(), linkText(title));
        EXPECT_EQ(box.text(), linkText(title));
        EXPECT_EQ(box.informativeText(), linkText(message));
        EXPECT_EQ(confirmations->groupActionButton().text(), linkText(title));
        EXPECT_EQ(box.buttons().size(), 2);
        EXPECT_EQ(box.buttonRole(&confirmations->groupActionButton()), QMessageBox::DestructiveRole);
        testing::saveScreenshot(box, "VantelyLinkUI/cards", std::string("RootView-") + title + "Confirmation");
        // The box must be gone before the next round; `askGroupAction` waits only for visibility
        // and would otherwise accept the box still showing the previous action.
        cancelButton(box).click();
        EXPECT_EQ(state.pendingGroupAction.get(), std::nullopt);
    }
}

TEST_F(LinkRootConfirmationsTest, CancellingInAnyWayKeepsTheGroupAndClearsTheRequest) {
    make();
    struct Case {
        const char* name;
        std::function<void(QMessageBox&)> dismiss;
    };
    // The Escape case calls `reject()` directly; no key event is sent.
    const Case cases[] = {
        {"the cancel button", [](QMessageBox& box) { cancelButton(box).click(); }},
        {"the window's close", [](QMessageBox& box) { box.close(); }},
        {"Escape", [](QMessageBox& box) { box.reject(); }},
    };
    for (const auto& [name, dismiss] : cases) {
        SCOPED_TRACE(name);
        dismiss(askRemoval(tablet()));
        EXPECT_EQ(state.pendingRemoval.get(), std::nullopt);
        dismiss(askGroupAction(LinkConfirmationTestAction::dissolve));
        EXPECT_EQ(state.pendingGroupAction.get(), std::nullopt);
        // Work started by a wrong confirmation would run on the main loop, so it gets several
        // rounds to appear before the service is checked.
        testing::linkRootSettle(bench);
        EXPECT_FALSE(confirmations->removal().isVisible());
        EXPECT_FALSE(confirmations->groupAction().isVisible());
    }
    EXPECT_TRUE(service.changes().empty());
    EXPECT_EQ(members(), 2u);
    // Dissolving pauses persistent access first, so a count of zero shows that not even its first
    // step began.
    EXPECT_EQ(bench.script->count("pause"), 0);
}

TEST_F(LinkRootConfirmationsTest, ConfirmingTheRemovalRevokesTheDeviceShownAfterTheRequestIsCleared) {
    make();
    // Taken before the removal, to compare with the id in the recorded change.
    const auto device = tablet();
    askRemoval(device);
    confirmations->removeButton().click();
    EXPECT_EQ(state.pendingRemoval.get(), std::nullopt) << "cleared before the revocation runs";
    // The main loop has not run since the click, so the request is already cleared while the
    // revocation has yet to reach the service.
    EXPECT_TRUE(service.changes().empty());

    // Waits for both the shorter member list and the end of the managing state, so the checks
    // below see a finished operation.
    ASSERT_TRUE(linkRootUntil(bench, [&] { return members() == 1u && !pairing->isManaging(); }));
    const auto changes = service.changes();
    ASSERT_EQ(changes.size(), 1u);
    const auto* revoke = std::get_if<PolicyMutation::Revoke>(&changes.front());
    ASSERT_NE(revoke, nullptr);
    EXPECT_EQ(revoke->deviceID, device.id);
    EXPECT_FALSE(confirmations->removal().isVisible());
}

TEST_F(LinkRootConfirmationsTest, DissolvingPausesPersistentAccessFirst) {
    make();
    bench.script->service.intent = AfterLoginIntent::at(2, true);
    // The scripted intent reaches the model only through an inspection. Without it persistent
    // access would not be known as enabled, and the order of pausing and dissolving could not be
    // tested.
    bench.play([&]() -> asio::awaitable<void> { co_await model->persistentAccess().inspect(); });
    ASSERT_TRUE(model->persistentAccess().isEnabled());
    // Optional so that a pause that never ran stays distinct from one that ran before any change:
    // the first leaves it empty, the second stores 0.
    std::optional<std::size_t> changesAtPause;
    // Runs inside the scripted pause and notes how many changes the service had received by then.
    // If dissolving came first it would store 1.
    bench.script->duringPause = [&] { changesAtPause = service.changes().size(); };

    askGroupAction(LinkConfirmationTestAction::dissolve);
    confirmations->groupActionButton().click();
    EXPECT_EQ(state.pendingGroupAction.get(), std::nullopt);

    ASSERT_TRUE(linkRootUntil(bench, [&] {
        return pairing->preparation().is<DevicePairingPreparation::Unlinked>() && !pairing->isManaging();
    }));
    EXPECT_EQ(bench.script->count("pause"), 1);
    EXPECT_EQ(changesAtPause, 0u) << "the group was changed before persistent access was paused";
    const auto changes = service.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<PolicyMutation::Dissolve>(changes.front()));
    EXPECT_EQ(pairing->group(), std::nullopt);
}

TEST_F(LinkRootConfirmationsTest, InAPreviewConfirmingAGroupActionDoesNothing) {
    // Only the application model is a preview here. The dialogs still open and clear their
    // request, but confirming must neither pause access nor send a change.
    make(true);
    for (const auto action : {LinkConfirmationTestAction::leave, LinkConfirmationTestAction::dissolve}) {
        SCOPED_TRACE(caseName(action));
        askGroupAction(action);
        confirmations->groupActionButton().click();
        EXPECT_EQ(state.pendingGroupAction.get(), std::nullopt);
        testing::linkRootSettle(bench);
    }
    EXPECT_TRUE(service.changes().empty());
    EXPECT_EQ(members(), 2u);
    EXPECT_FALSE(pairing->isManaging());
    EXPECT_EQ(bench.script->count("pause"), 0);
}

}  // namespace
}  // namespace vantely
