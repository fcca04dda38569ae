/*
 * Checks what a service state concludes from its separate reports: whether access is paused,
 * whether the worker acts on the stored intent, and which network report may be shown. Two base
 * states, one available and one paused, are altered a field or two at a time, so each table row
 * isolates the reason for its result. The last test checks that equality notices a change in each
 * part of the state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"

namespace vantely {
namespace {

using Phase = AfterLoginWorkerSnapshot::Phase;
using Relay = LinkConnectivitySnapshot::Relay;
using Mapping = LinkConnectivitySnapshot::Mapping;

// Parsed and dereferenced during static initialisation, so the text has to remain a well-formed
// UUID.
const UUID serviceStateProcess = *UUID::parse("0D9B8A7C-6E5F-4A3B-9C2D-1E0F2A3B4C5D");

/// A consistent report of a running host whose relay is in `relay`.
LinkConnectivitySnapshot serviceStateNetwork(Relay relay) {
    // The values must agree with each other. A report that fails validation is not shown at all,
    // so an inconsistent one here would break the rows that expect `asReported` or a stopped form.
    return LinkConnectivitySnapshot(serviceStateProcess, 9, true, relay, Mapping::installed,
                                    {LinkConnectivitySnapshot::Provider::pcp}, 1, false, 1, 1, 0, 0, true, 1, 0, 0,
                                    25.0);
}

AfterLoginWorkerSnapshot serviceStateWorker(Phase phase, bool desiredEnabled, std::uint64_t intentRevision) {
    AfterLoginWorkerSnapshot worker;
    worker.phase = phase;
    worker.desiredEnabled = desiredEnabled;
    worker.intentRevision = intentRevision;
    return worker;
}

/// Everything in order: an enabled item, a qualified machine, and an
/// available worker acting on the enabled intent at revision 4.
AfterLoginServiceState serviceStateAvailable() {
    // The rows below start from this state. The worker repeats both the revision and the switch of
    // the intent, 4 and true, and both have to agree for the two to match.
    return {BackgroundItemStatus::enabled, true, AfterLoginIntent::at(4, true),
            serviceStateWorker(Phase::available, true, 4), std::nullopt, serviceStateNetwork(Relay::standingBy)};
}

/// A worker that confirms the user's pause at revision 3.
AfterLoginServiceState serviceStatePaused() {
    // Only intent and worker change, and they change together. The item stays enabled and the
    // network report stays in place, which is why a paused state still has a report to show in
    // stopped form.
    auto state = serviceStateAvailable();
    state.intent = AfterLoginIntent::at(3, false);
    state.worker = serviceStateWorker(Phase::paused, false, 3);
    return state;
}

/// What effectiveNetwork should give, in terms of the state's own report.
enum class ShownNetwork { none, asReported, stoppedForm, stoppedFormRelayUnavailable };

// A match needs an enabled item and a worker with the intent's revision and switch; the phase
// plays no part. A pause needs a disabled intent and either a matching worker in the paused phase
// or an item that is not registered, not found or awaiting approval. A network report is shown
// only with a match, a qualified machine, no problem and a valid report, and the worker's phase
// then decides its form.
TEST(AfterLoginServiceState, JudgementsFollowTheFieldsAsSetOut) {
    const struct {
        std::string label;
        AfterLoginServiceState state;
        bool paused;
        bool matches;
        ShownNetwork shown;
    } rows[] = {
        {"available worker on the intent", serviceStateAvailable(), false, true, ShownNetwork::asReported},
        {"starting worker",
         [] {
             auto state = serviceStateAvailable();
             // Starting counts like available here: the report is shown unchanged.
             state.worker->phase = Phase::starting;
             return state;
         }(),
         false, true, ShownNetwork::asReported},
        {"paused worker at the intent's revision", serviceStatePaused(), true, true, ShownNetwork::stoppedForm},
        {"paused worker at an older revision",
         [] {
             auto state = serviceStatePaused();
             // The intent is at revision 3, so a confirmation of revision 2 speaks of an earlier
             // intent and proves nothing about this one.
             state.worker->intentRevision = 2;
             return state;
         }(),
         false, false, ShownNetwork::none},
        {"paused worker still wanting access",
         [] {
             auto state = serviceStatePaused();
             // The revisions agree at 3, but the switch does not, so the revision alone is not
             // enough for a match.
             state.worker->desiredEnabled = true;
             return state;
         }(),
         false, false, ShownNetwork::none},
        {"disabled intent, worker stopped rather than paused",
         [] {
             auto state = serviceStatePaused();
             // The worker still matches in revision and switch, yet only the paused phase confirms
             // a pause.
             state.worker->phase = Phase::stopped;
             return state;
         }(),
         false, true, ShownNetwork::stoppedForm},
        {"disabled intent, item state unknown",
         [] {
             auto state = serviceStatePaused();
             // An unknown item state proves nothing either way, so even a worker that reports the
             // pause does not count.
             state.backgroundItem = BackgroundItemStatus::unknown;
             return state;
         }(),
         false, false, ShownNetwork::none},
        {"disabled intent, item not registered, no worker",
         [] {
             auto state = serviceStatePaused();
             state.backgroundItem = BackgroundItemStatus::notRegistered;
             // With the item not registered, the disabled intent is enough for a pause and no
             // worker has to confirm it. A match still needs a worker.
             state.worker.reset();
             return state;
         }(),
         true, false, ShownNetwork::none},
        {"disabled intent, item awaiting approval",
         [] {
             auto state = serviceStatePaused();
             // The paused worker's report is still present, but without an enabled item it no
             // longer matches, so the network report is withheld although the state is paused.
             state.backgroundItem = BackgroundItemStatus::requiresApproval;
             return state;
         }(),
         true, false, ShownNetwork::none},
        {"disabled intent, item not found",
         [] {
             auto state = serviceStatePaused();
             state.backgroundItem = BackgroundItemStatus::notFound;
             return state;
         }(),
         true, false, ShownNetwork::none},
        {"enabled intent, item not registered",
         [] {
             auto state = serviceStateAvailable();
             // The same item state as in the paused row above, but the intent is enabled, so it is
             // not a pause.
             state.backgroundItem = BackgroundItemStatus::notRegistered;
             return state;
         }(),
         false, false, ShownNetwork::none},
        {"no intent",
         [] {
             auto state = serviceStatePaused();
             state.intent.reset();
             // An item that is not registered makes a pause only together with a disabled intent;
             // here there is no intent.
             state.backgroundItem = BackgroundItemStatus::notRegistered;
             return state;
         }(),
         false, false, ShownNetwork::none},
        {"no worker report",
         [] {
             auto state = serviceStateAvailable();
             state.worker.reset();
             return state;
         }(),
         false, false, ShownNetwork::none},
        {"network unavailable with the relay unavailable",
         [] {
             auto state = serviceStateAvailable();
             state.worker->phase = Phase::networkUnavailable;
             // The one combination that keeps the relay's state: the phase says the network is
             // unavailable and the report says the same of the relay.
             state.network = serviceStateNetwork(Relay::unavailable);
             return state;
         }(),
         false, true, ShownNetwork::stoppedFormRelayUnavailable},
        {"network unavailable with the relay standing by",
         [] {
             auto state = serviceStateAvailable();
             // The report has the relay standing by, so the stopped form's inactive relay is left
             // as it is.
             state.worker->phase = Phase::networkUnavailable;
             return state;
         }(),
         false, true, ShownNetwork::stoppedForm},
        {"waiting for policy with the relay unavailable",
         [] {
             auto state = serviceStateAvailable();
             state.worker->phase = Phase::waitingForPolicy;
             // The same relay state as two rows up, but under another phase it is not carried over
             // and the relay shows as inactive.
             state.network = serviceStateNetwork(Relay::unavailable);
             return state;
         }(),
         false, true, ShownNetwork::stoppedForm},
        {"available with a report that fails validation",
         [] {
             auto state = serviceStateAvailable();
             // One listener above the maximum makes the report invalid. That hides the report but
             // does not touch the match, which never looks at the network.
             state.network->mappedListeners = LinkConnectivitySnapshot::maximumMappedListeners + 1;
             return state;
         }(),
         false, true, ShownNetwork::none},
        {"a problem, all else in order",
         [] {
             auto state = serviceStateAvailable();
             // A problem hides an otherwise good report, while the worker still matches the
             // intent.
             state.problem = WorkerControlError::pausePending;
             return state;
         }(),
         false, true, ShownNetwork::none},
        {"networking not qualified",
         [] {
             auto state = serviceStateAvailable();
             state.networkingQualified = false;
             return state;
         }(),
         false, true, ShownNetwork::none},
        {"no network report",
         [] {
             auto state = serviceStateAvailable();
             state.network.reset();
             return state;
         }(),
         false, true, ShownNetwork::none},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.state.isPaused(), row.paused);
        EXPECT_EQ(row.state.workerMatchesIntent(), row.matches);
        const auto shown = row.state.effectiveNetwork();
        switch (row.shown) {
            case ShownNetwork::none: EXPECT_EQ(shown, std::nullopt); break;
            case ShownNetwork::asReported: EXPECT_EQ(shown, row.state.network); break;
            case ShownNetwork::stoppedForm:
                EXPECT_EQ(shown, row.state.network->stopped());
                // Pins the relay of the stopped form on its own, since the line above only
                // compares with whatever `stopped()` gives.
                EXPECT_EQ(shown->relay, Relay::inactive);
                break;
            case ShownNetwork::stoppedFormRelayUnavailable: {
                // Built from the stopped form so that the relay is the only permitted difference.
                auto expected = row.state.network->stopped();
                expected.relay = Relay::unavailable;
                EXPECT_EQ(shown, expected);
                break;
            }
        }
    }
}

TEST(AfterLoginServiceState, EqualityCoversEveryField) {
    const auto state = serviceStateAvailable();
    // Two states built separately must be equal first; otherwise the inequalities below would
    // prove nothing.
    EXPECT_EQ(state, serviceStateAvailable());
    // One change for each of the six parts of the state. Those to intent, worker and network reach
    // inside the part, so comparing mere presence would not pass: an intent at revision 5 must
    // differ from one at 4.
    const std::function<void(AfterLoginServiceState&)> changes[] = {
        [](auto& s) { s.backgroundItem = BackgroundItemStatus::notFound; },
        [](auto& s) { s.networkingQualified = false; },
        [](auto& s) { s.intent->revision = 5; },
        [](auto& s) { s.worker->completedPolicyChecks = 1; },
        [](auto& s) { s.problem = WorkerControlError::unavailable; },
        [](auto& s) { s.network->revision = 10; },
    };
    for (const auto& change : changes) {
        // Starts from a new copy each time, so one change cannot hide that another goes unnoticed.
        auto changed = state;
        change(changed);
        EXPECT_NE(changed, state);
    }
}

}  // namespace
}  // namespace vantely
