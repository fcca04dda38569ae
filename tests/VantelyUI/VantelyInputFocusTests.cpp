/*
 * Checks the two flags of an input focus object, whether the field is focused and whether focus is
 * requested, and the notifications their changes send. A helper records which flag changed and in
 * what order. One table runs single operations from a given state, and a further test passes focus
 * from one object to another, with syncFocus standing for what a field reports about the keyboard.
 * The last test fixes the names and number of the input content and action cases.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Runtime/Observation.hpp"
#include "VantelyUI/VantelyInputAction.hpp"
#include "VantelyUI/VantelyInputContent.hpp"
#include "VantelyUI/VantelyInputFocus.hpp"

namespace vantely {
namespace {

// Watches each flag of a focus object on its own and writes down, in order,
// which flag told its observers of a change.
class InputFocusNotifications {
public:
    // The callbacks capture this object's address and it keeps a reference to the focus object, so
    // it must stay where it was made and the focus object must outlive it.
    explicit InputFocusNotifications(const VantelyInputFocus& focus) : focus_(focus) { watch(); }

    // Grows until the test clears it; watch() leaves earlier entries in place.
    std::vector<std::string> heard;

    // Starts watching again, after a change has ended the earlier scopes.
    void watch() {
        // Reading the flag is what registers it, so the value itself is thrown away. Each flag has
        // its own scope because one scope reading both couldn't tell which of them had changed.
        focused_ = runtime::withObservationTracking([this] { static_cast<void>(focus_.isFocused()); },
                                                    [this] { heard.emplace_back("isFocused"); });
        requested_ = runtime::withObservationTracking([this] { static_cast<void>(focus_.requestedFocus()); },
                                                      [this] { heard.emplace_back("requestedFocus"); });
    }

private:
    const VantelyInputFocus& focus_;
    runtime::ObservationTracking focused_;
    runtime::ObservationTracking requested_;
};

using InputFocusFlags = std::pair<bool, bool>;

// The order is isFocused, then requestedFocus, so {false, true} in the tables means requested but
// not yet focused.
InputFocusFlags inputFocusFlags(const VantelyInputFocus& focus) { return {focus.isFocused(), focus.requestedFocus()}; }

TEST(VantelyInputFocus, StartsUnfocusedWithTheRequestItWasMadeWith) {
    for (const bool requested : {false, true}) {
        SCOPED_TRACE(requested);
        const VantelyInputFocus focus(requested);
        EXPECT_EQ(inputFocusFlags(focus), InputFocusFlags(false, requested));
    }
    EXPECT_EQ(inputFocusFlags(VantelyInputFocus()), InputFocusFlags(false, false));
}

struct InputFocusStep {
    const char* name;
    InputFocusFlags before;
    std::function<void(VantelyInputFocus&)> operation;
    InputFocusFlags after;
    std::vector<std::string> heard;
};

// A flag that already has its new value sends nothing, so a repeated request is silent. The order
// matters too: syncFocus(false) changes isFocused first, while resignFocus drops the request
// first. Focus gained from idle also raises the request, which keeps the two flags in agreement
// for a field that took focus unasked.
TEST(VantelyInputFocus, OnlyChangedFlagsNotifyInTheOperationsOrder) {
    const auto request = [](VantelyInputFocus& focus) { focus.requestFocus(); };
    const auto gained = [](VantelyInputFocus& focus) { focus.syncFocus(true); };
    const auto lost = [](VantelyInputFocus& focus) { focus.syncFocus(false); };
    const auto resign = [](VantelyInputFocus& focus) { focus.resignFocus(); };
    const std::vector<InputFocusStep> steps{
        {"a request from idle", {false, false}, request, {false, true}, {"requestedFocus"}},
        {"a request while one stands", {false, true}, request, {false, true}, {}},
        {"a request on a focused field", {true, true}, request, {true, true}, {}},
        {"focus gained after a request", {false, true}, gained, {true, true}, {"isFocused"}},
        {"focus gained from idle", {false, false}, gained, {true, true}, {"isFocused", "requestedFocus"}},
        {"focus lost", {true, true}, lost, {false, false}, {"isFocused", "requestedFocus"}},
        {"focus lost while idle", {false, false}, lost, {false, false}, {}},
        {"resigning a focused field", {true, true}, resign, {false, false}, {"requestedFocus", "isFocused"}},
        {"resigning a requested field", {false, true}, resign, {false, false}, {"requestedFocus"}},
        {"resigning an idle field", {false, false}, resign, {false, false}, {}},
        {"resigning the passing state", {true, false}, resign, {false, false}, {"isFocused"}},
        {"writing a flag directly",
         {false, false},
         [](VantelyInputFocus& focus) {
             // The setter leaves the request alone, so the step ends at {true, false}; the second
             // write repeats the value and adds no entry.
             focus.setIsFocused(true);
             focus.setIsFocused(true);
         },
         {true, false},
         {"isFocused"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        VantelyInputFocus focus;
        // The starting state is written before the recorder exists, so these writes don't show up
        // in what was heard.
        focus.setIsFocused(step.before.first);
        focus.setRequestedFocus(step.before.second);
        InputFocusNotifications notifications(focus);
        step.operation(focus);
        EXPECT_EQ(inputFocusFlags(focus), step.after);
        EXPECT_EQ(notifications.heard, step.heard);
    }
}

TEST(VantelyInputFocus, HandingFocusAlongAChainLeavesOneFieldFocused) {
    // Field A holds focus; its submit requests focus for B, whose field then
    // takes the keyboard, and A's field reports the loss.
    VantelyInputFocus a(true);
    // Brings A to focused and requested before anything is recorded.
    a.syncFocus(true);
    VantelyInputFocus b;
    InputFocusNotifications heardOfA(a);
    InputFocusNotifications heardOfB(b);
    b.requestFocus();
    EXPECT_EQ(heardOfB.heard, std::vector<std::string>{"requestedFocus"});
    // The change has ended B's scope for the request, so the list is emptied and watching starts
    // again; the later check then covers just what follows.
    heardOfB.heard.clear();
    heardOfB.watch();
    // The loss is reported before B's gain, so for a moment neither field is focused, though B's
    // request already stands.
    a.syncFocus(false);
    b.syncFocus(true);
    EXPECT_EQ(inputFocusFlags(a), InputFocusFlags(false, false));
    EXPECT_EQ(inputFocusFlags(b), InputFocusFlags(true, true));
    EXPECT_EQ(heardOfA.heard, (std::vector<std::string>{"isFocused", "requestedFocus"}));
    EXPECT_EQ(heardOfB.heard, std::vector<std::string>{"isFocused"}) << "the request already stood";
}

// The counts make a new case fail here until it gets a line of its own.
TEST(VantelyInputKinds, CasesInTheirOrder) {
    EXPECT_EQ(caseName(VantelyInputContent::text), "text");
    EXPECT_EQ(caseName(VantelyInputContent::address), "address");
    EXPECT_EQ(caseName(VantelyInputContent::username), "username");
    EXPECT_EQ(caseName(VantelyInputContent::password), "password");
    EXPECT_EQ(caseCount<VantelyInputContent>(), 4U);
    EXPECT_EQ(caseName(VantelyInputAction::go), "go");
    EXPECT_EQ(caseName(VantelyInputAction::done), "done");
    EXPECT_EQ(caseCount<VantelyInputAction>(), 2U);
}

}  // namespace
}  // namespace vantely
