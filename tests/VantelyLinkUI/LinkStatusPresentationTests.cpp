/*
 * Table-driven checks of how LinkStatusPresentation turns one LinkStatusInputs value into a
 * status, an offered action and a yes or no for running that action. Cases start from the same
 * healthy baseline and apply a small change, so a table entry states just what differs from a Mac
 * that works. The first table puts competing conditions into the inputs and checks which one wins,
 * the second pins what a status displays, and the third pins which actions isPrimaryActionEnabled
 * lets through. Offering and enabling are tested apart because they answer different questions: an
 * action can be offered for a status and still be refused at that moment.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkUI/LinkStatusPresentation.hpp"

// The combined setup status over its inputs: which status wins, what each
// status shows and offers, and when an action may run.

namespace vantely {
namespace {

using Worker = PersistentAccessPresentation;
using Setup = LinkStatusPresentation::Setup;
using Action = LinkPrimaryAction;
using Guest = NativeSharingReadiness::Guest;
using Verification = NativeSharingReadiness::Verification;

// Fixes the guest side as available with no consent offered, so the decision cases vary the native
// server through service and verification alone. Designated initializers have to follow the
// declaration order of the struct's fields.
NativeSharingReadiness statusReadiness(NativeScreenSharingStatus service, Verification verification) {
    return {.service = service, .guest = Guest::available, .verification = verification, .guestConsentOffered = {}};
}

/// A Mac that is set up: paired with another device, a verified server,
/// persistent access available and on.
LinkStatusInputs statusSetUpMac() {
    // Fields not assigned below keep the defaults of LinkStatusInputs. canEnable is one of them,
    // and enablingBase sets it for the cases that depend on it.
    LinkStatusInputs inputs;
    inputs.presentation = Worker::available;
    inputs.persistentEnabled = true;
    inputs.hasControls = true;
    inputs.groupHasOtherDevices = true;
    inputs.isPairingReady = true;
    inputs.nativeReadiness = statusReadiness(NativeScreenSharingStatus::listenerDetected, Verification::verified);
    return inputs;
}

// One precedence case: change is applied to a fresh statusSetUpMac, then the resulting status and
// offered action are compared. Conditions that change doesn't touch stay healthy, so a case that
// expects one status over another has to set up both.
struct StatusDecision {
    // Becomes part of the test's name, so it must be unique within the table and made of letters
    // and digits.
    std::string name;
    // Holds the inline lambdas as well as a plain function such as notReady, which one entry
    // passes directly.
    std::function<void(LinkStatusInputs&)> change;
    LinkStatusPresentation expected;
    // Empty means that no action is offered at all, which differs from an action that is offered
    // but may not run.
    std::optional<Action> action;
};

// Leaves groupHasOtherDevices true, so these cases show that pairing readiness is looked at
// separately from the device list. By itself it leads to setupWorking with nothing to press.
void notReady(LinkStatusInputs& inputs) { inputs.isPairingReady = false; }
// Both fields have to change to reach devicesEmpty. With the group empty but persistent access
// still on, the aloneButOnGoesOn case expects the worker's own status instead.
void aloneAndOff(LinkStatusInputs& inputs) {
    inputs.groupHasOtherDevices = false;
    inputs.persistentEnabled = false;
}

// Taken together the entries fix a precedence. Approval, pausePending and storageFailure from the
// worker come first, then an unlinked group, then running preparation, then an empty device list.
// After these come a worker that is checking or unavailable, the state of the native server, and
// last the worker's remaining states. For example, serverOff leaves the worker available yet
// expects nativeSetup, because the server is judged before the available state is shown. A new
// rule needs a case that also sets the condition it must beat.
const std::vector<StatusDecision> statusDecisions = {
    {"approvalOutranksAMissingGroup",
     [](auto& in) {
         // Pairing that isn't ready would give setupWorking by itself, so this passes only if
         // approval is looked at earlier.
         notReady(in);
         in.presentation = Worker::approval;
     },
     LinkStatusPresentation::worker(Worker::approval), Action::approve},
    {"pausePendingOutranksAnUnlinkedGroup",
     [](auto& in) {
         // Without the worker state these two inputs give groupUnlinked, as the unlinkedGroup case
         // shows. A pending pause has to win over that.
         notReady(in);
         in.preparationUnlinked = true;
         in.presentation = Worker::pausePending;
     },
     LinkStatusPresentation::worker(Worker::pausePending), Action::pause},
    {"storageFailureOutranksNoDevices",
     [](auto& in) {
         // The same inputs with the worker off give devicesEmpty. Pause is offered here although
         // persistentEnabled is false, since the offer follows from the status; whether pause may
         // run is decided by isPrimaryActionEnabled.
         aloneAndOff(in);
         in.presentation = Worker::storageFailure;
     },
     LinkStatusPresentation::worker(Worker::storageFailure), Action::pause},
    {"unlinkedGroup",
     [](auto& in) {
         // preparationUnlinked is what moves the result from setupWorking to groupUnlinked, and
         // with it the action from none to addDevice.
         notReady(in);
         in.preparationUnlinked = true;
     },
     LinkStatusPresentation::setup(Setup::groupUnlinked), Action::addDevice},
    {"preparationRunningOffersNothing", notReady, LinkStatusPresentation::setup(Setup::setupWorking), std::nullopt},
    {"failedPreparationOffersRetry",
     [](auto& in) {
         // Being offline keeps the status at setupWorking and changes just the action, from none
         // to retrySetup. The status value alone therefore can't tell which action to show.
         notReady(in);
         in.isOffline = true;
     },
     LinkStatusPresentation::setup(Setup::setupWorking), Action::retrySetup},
    {"devicesEmptyBeforeChecking",
     [](auto& in) {
         // An empty group is reported at once rather than hidden behind a check that is still
         // running.
         aloneAndOff(in);
         in.presentation = Worker::checking;
     },
     LinkStatusPresentation::setup(Setup::devicesEmpty), Action::addDevice},
    {"devicesEmptyBeforeUnavailable",
     [](auto& in) {
         // Adding a device is still offered when the worker is unavailable, a state that offers
         // nothing once the group has other devices.
         aloneAndOff(in);
         in.presentation = Worker::unavailable;
     },
     LinkStatusPresentation::setup(Setup::devicesEmpty), Action::addDevice},
    {"noGroupAndOff",
     [](auto& in) {
         aloneAndOff(in);
         in.presentation = Worker::off;
     },
     LinkStatusPresentation::setup(Setup::devicesEmpty), Action::addDevice},
    {"aloneButOnGoesOn", [](auto& in) { in.groupHasOtherDevices = false; },
     LinkStatusPresentation::worker(Worker::available), Action::pause},
    {"workerChecking", [](auto& in) { in.presentation = Worker::checking; },
     LinkStatusPresentation::worker(Worker::checking), std::nullopt},
    {"workerUnavailableBeforeTheServer",
     [](auto& in) {
         // A service that isn't detected would give nativeSetup and a way to the sharing settings.
         // The unavailable worker hides that step and leaves no action.
         in.presentation = Worker::unavailable;
         in.nativeReadiness.service = NativeScreenSharingStatus::notDetected;
     },
     LinkStatusPresentation::worker(Worker::unavailable), std::nullopt},
    {"nativeCheckRunning", [](auto& in) { in.isCheckingNativeService = true; },
     LinkStatusPresentation::worker(Worker::checking), std::nullopt},
    {"serverUnchecked", [](auto& in) { in.nativeReadiness.service = NativeScreenSharingStatus::unchecked; },
     LinkStatusPresentation::worker(Worker::checking), std::nullopt},
    {"unverifiedWinsOverAListener", [](auto& in) { in.nativeReadiness.verification = Verification::unverified; },
     LinkStatusPresentation::setup(Setup::nativeUnverified), Action::retryNativeCheck},
    {"unverifiedServer", [](auto& in) { in.nativeReadiness.service = NativeScreenSharingStatus::unverified; },
     LinkStatusPresentation::setup(Setup::nativeUnverified), Action::retryNativeCheck},
    {"serverOff", [](auto& in) { in.nativeReadiness.service = NativeScreenSharingStatus::notDetected; },
     LinkStatusPresentation::setup(Setup::nativeSetup), Action::openSharingSettings},
    {"listenerNotYetVerified", [](auto& in) { in.nativeReadiness.verification = Verification::unchecked; },
     LinkStatusPresentation::setup(Setup::nativeSetup), Action::openSharingSettings},
    {"setUpAndOff",
     [](auto& in) {
         // Persistent access is off as in aloneAndOff, but the group still has other devices, so
         // the result is the worker's off status with enable and not devicesEmpty.
         in.presentation = Worker::off;
         in.persistentEnabled = false;
     },
     LinkStatusPresentation::worker(Worker::off), Action::enable},
    {"setUpAndPaused", [](auto& in) { in.presentation = Worker::paused; },
     LinkStatusPresentation::worker(Worker::paused), Action::resume},
    {"setUpAndStarting", [](auto& in) { in.presentation = Worker::starting; },
     LinkStatusPresentation::worker(Worker::starting), std::nullopt},
    {"setUpAndWaitingForPolicy", [](auto& in) { in.presentation = Worker::policy; },
     LinkStatusPresentation::worker(Worker::policy), Action::retryEnable},
    {"setUpAndBackgroundDisabled", [](auto& in) { in.presentation = Worker::backgroundDisabled; },
     LinkStatusPresentation::worker(Worker::backgroundDisabled), Action::retryEnable},
};

// Carries the parameter type for TEST_P. The enabling table has a different parameter type and so
// needs a fixture of its own.
class LinkStatusDecisionTest : public ::testing::TestWithParam<StatusDecision> {};

// Checks the status and the action from the same inputs. The action goes through
// primaryAction(inputs) and not through the expected status, because inputs such as isOffline can
// change the action while the status stays the same.
TEST_P(LinkStatusDecisionTest, FirstRuleThatHoldsDecides) {
    auto inputs = statusSetUpMac();
    GetParam().change(inputs);
    EXPECT_EQ(LinkStatusPresentation(inputs), GetParam().expected);
    EXPECT_EQ(LinkStatusPresentation::primaryAction(inputs), GetParam().action);
}

// The lambda names each instance after its case, giving for example
// Rules/LinkStatusDecisionTest.FirstRuleThatHoldsDecides/serverOff in place of a bare index.
// GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(Rules, LinkStatusDecisionTest, ::testing::ValuesIn(statusDecisions),
                         [](const auto& info) { return info.param.name; });

// What one status displays, independent of any inputs: the row holds the status value itself, so
// precedence plays no part.
struct StatusRow {
    LinkStatusPresentation status;
    // Worker states take 0 to 12 and setup states go on from 13 to 17. Inserting a state in the
    // middle shifts the later codes and fails their rows.
    std::size_t code;
    std::string symbol;
    std::string title;
    std::string detail;
    // The action when offeredAction is given false; the other value is checked once, after the
    // loop.
    std::optional<Action> action;
};

LinkStatusPresentation workerStatus(Worker presentation) { return LinkStatusPresentation::worker(presentation); }

// Keys are written out in full because the setup rows follow no single pattern. groupUnlinked and
// devicesEmpty share devices.emptyDetail, and nativeUnverified takes native.unverified as its
// detail beside native.unverified.title. Composing them from the case name, as would work for
// worker rows, would miss such exceptions.
const std::vector<StatusRow> statusRows = {
    {workerStatus(Worker::checking), 0, "clock", "worker.checking.title", "worker.checking.detail", std::nullopt},
    {workerStatus(Worker::off), 1, "pause.circle", "worker.off.title", "worker.off.detail", Action::enable},
    {workerStatus(Worker::approval), 2, "hand.raised.circle", "worker.approval.title", "worker.approval.detail",
     Action::approve},
    {workerStatus(Worker::paused), 3, "pause.circle", "worker.paused.title", "worker.paused.detail", Action::resume},
    {workerStatus(Worker::starting), 4, "clock", "worker.starting.title", "worker.starting.detail", std::nullopt},
    {workerStatus(Worker::available), 5, "checkmark.circle.fill", "worker.available.title",
     "worker.available.detail", Action::pause},
    {workerStatus(Worker::policy), 6, "arrow.clockwise.circle", "worker.policy.title", "worker.policy.detail",
     Action::retryEnable},
    {workerStatus(Worker::network), 7, "arrow.clockwise.circle", "worker.network.title", "worker.network.detail",
     Action::retryEnable},
    {workerStatus(Worker::pausePending), 8, "exclamationmark.circle", "worker.pausePending.title",
     "worker.pausePending.detail", Action::pause},
    {workerStatus(Worker::storageFailure), 9, "exclamationmark.circle", "worker.storageFailure.title",
     "worker.storageFailure.detail", Action::pause},
    {workerStatus(Worker::unreachable), 10, "arrow.clockwise.circle", "worker.unreachable.title",
     "worker.unreachable.detail", Action::retryEnable},
    {workerStatus(Worker::unavailable), 11, "wrench.and.screwdriver", "worker.unavailable.title",
     "worker.unavailable.detail", std::nullopt},
    {workerStatus(Worker::backgroundDisabled), 12, "hand.raised.circle", "worker.backgroundDisabled.title",
     "worker.backgroundDisabled.detail", Action::retryEnable},
    {LinkStatusPresentation::setup(Setup::setupWorking), 13, "clock", "setup.working", "setup.detail", std::nullopt},
    {LinkStatusPresentation::setup(Setup::groupUnlinked), 14, "laptopcomputer.and.ipad", "group.unlinked",
     "devices.emptyDetail", Action::addDevice},
    {LinkStatusPresentation::setup(Setup::devicesEmpty), 15, "laptopcomputer.and.ipad", "devices.empty",
     "devices.emptyDetail", Action::addDevice},
    {LinkStatusPresentation::setup(Setup::nativeSetup), 16, "display", "native.setup.title", "native.setup.detail",
     Action::openSharingSettings},
    {LinkStatusPresentation::setup(Setup::nativeUnverified), 17, "questionmark.circle", "native.unverified.title",
     "native.unverified", Action::retryNativeCheck},
};

TEST(LinkStatusPresentationTest, EveryStatusNamesItsSymbolKeysAndAction) {
    // Thirteen worker rows and five setup rows. This number has to change together with the table.
    ASSERT_EQ(statusRows.size(), 18u);
    for (const auto& row : statusRows) {
        // Five expectations share one loop, so the title in the trace tells which row failed.
        SCOPED_TRACE(row.title);
        EXPECT_EQ(row.status.code(), row.code);
        EXPECT_EQ(row.status.symbolName(), row.symbol);
        EXPECT_EQ(row.status.titleKey(), row.title);
        EXPECT_EQ(row.status.detailKey(), row.detail);
        EXPECT_EQ(row.status.offeredAction(false), row.action);
    }
    // The same status has no action in its table row. Passing true turns that into retrySetup,
    // matching the isOffline input in failedPreparationOffersRetry.
    EXPECT_EQ(LinkStatusPresentation::setup(Setup::setupWorking).offeredAction(true), Action::retrySetup);
}

// The four worker states would otherwise offer pause, enable, approve and pause again, so an empty
// result can come only from the running work. Here the action is withdrawn altogether, whereas
// isPrimaryActionEnabled refuses just pause during an operation.
TEST(LinkStatusPresentationTest, NoActionWhileAnOperationOrPreparationRuns) {
    for (const auto worker : {Worker::available, Worker::off, Worker::approval, Worker::storageFailure}) {
        auto inputs = statusSetUpMac();
        inputs.presentation = worker;
        inputs.operationRunning = true;
        EXPECT_EQ(LinkStatusPresentation::primaryAction(inputs), std::nullopt) << caseName(worker);
        // Cleared so that the second expectation rests on isPreparingMac alone.
        inputs.operationRunning = false;
        inputs.isPreparingMac = true;
        EXPECT_EQ(LinkStatusPresentation::primaryAction(inputs), std::nullopt) << caseName(worker);
    }
}

// One gate on running actions: the change made to enablingBase and the actions that remain allowed
// after it.
struct EnablingCase {
    std::string name;
    std::function<void(LinkStatusInputs&)> change;
    // Listed in the order of everyAction, since the test compares whole vectors and a different
    // order would fail.
    std::vector<Action> enabled;
};

/// Ready for every action: controls, enable allowed, persistent access on.
LinkStatusInputs enablingBase() {
    // canEnable opens enable, resume and retryEnable. The baseline already has the controls and
    // the persistent access that pause needs.
    auto inputs = statusSetUpMac();
    inputs.canEnable = true;
    return inputs;
}

// Sets the order in which the test collects enabled actions. It has to stay above enablingCases,
// which copies it during static initialization, and that runs in order of definition within a
// source file.
const std::vector<Action> everyAction = {Action::addDevice,      Action::retrySetup,       Action::approve,
                                         Action::openSharingSettings, Action::retryNativeCheck, Action::enable,
                                         Action::resume,         Action::retryEnable,      Action::pause};

// Preview and pairing management block everything. Preparing the Mac or setting up the link blocks
// addDevice and retrySetup. Missing controls or termination block approve, openSharingSettings and
// pause, and a running native check blocks only its own retry. Without canEnable the three
// enabling actions go, while a running operation or persistent access being off removes pause
// alone.
const std::vector<EnablingCase> enablingCases = {
    {"everythingAllowed", [](auto&) {}, everyAction},
    {"preview", [](auto& in) { in.isPreview = true; }, {}},
    {"pairingManages", [](auto& in) { in.pairingManaging = true; }, {}},
    {"preparingMac",
     [](auto& in) { in.isPreparingMac = true; },
     {Action::approve, Action::openSharingSettings, Action::retryNativeCheck, Action::enable, Action::resume,
      Action::retryEnable, Action::pause}},
    {"linkSettingUp",
     [](auto& in) { in.isSettingUp = true; },
     {Action::approve, Action::openSharingSettings, Action::retryNativeCheck, Action::enable, Action::resume,
      Action::retryEnable, Action::pause}},
    {"noControls",
     [](auto& in) { in.hasControls = false; },
     {Action::addDevice, Action::retrySetup, Action::retryNativeCheck, Action::enable, Action::resume,
      Action::retryEnable}},
    {"terminated",
     [](auto& in) { in.terminated = true; },
     {Action::addDevice, Action::retrySetup, Action::retryNativeCheck, Action::enable, Action::resume,
      Action::retryEnable}},
    {"checkingNative",
     [](auto& in) { in.isCheckingNativeService = true; },
     {Action::addDevice, Action::retrySetup, Action::approve, Action::openSharingSettings, Action::enable,
      Action::resume, Action::retryEnable, Action::pause}},
    {"cannotEnable",
     [](auto& in) { in.canEnable = false; },
     {Action::addDevice, Action::retrySetup, Action::approve, Action::openSharingSettings, Action::retryNativeCheck,
      Action::pause}},
    {"operationRuns",
     [](auto& in) { in.operationRunning = true; },
     {Action::addDevice, Action::retrySetup, Action::approve, Action::openSharingSettings, Action::retryNativeCheck,
      Action::enable, Action::resume, Action::retryEnable}},
    {"notEnabled",
     [](auto& in) { in.persistentEnabled = false; },
     {Action::addDevice, Action::retrySetup, Action::approve, Action::openSharingSettings, Action::retryNativeCheck,
      Action::enable, Action::resume, Action::retryEnable}},
};

class LinkStatusEnablingTest : public ::testing::TestWithParam<EnablingCase> {};

// Asks about every action regardless of which one the inputs would offer, so a gate is tested even
// for actions that don't belong to the current status.
TEST_P(LinkStatusEnablingTest, ActionsMayRunOnlyWhenTheirWorkCan) {
    auto inputs = enablingBase();
    GetParam().change(inputs);
    std::vector<Action> enabled;
    for (const auto action : everyAction)
        if (LinkStatusPresentation::isPrimaryActionEnabled(action, inputs)) enabled.push_back(action);
    // Comparing the full list catches an action wrongly let through as well as one wrongly
    // refused.
    EXPECT_EQ(enabled, GetParam().enabled);
}

INSTANTIATE_TEST_SUITE_P(Rules, LinkStatusEnablingTest, ::testing::ValuesIn(enablingCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace vantely
