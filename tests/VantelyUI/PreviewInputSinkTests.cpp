/*
 * Drives the preview's input sink through scripted calls and compares each answer with an expected
 * admission. Small builders turn events, focus changes and plain actions into steps. Each script
 * runs its steps in order on a fresh sink, because an answer depends on what the earlier steps
 * left held, focused or closed. A last test calls one sink from several threads to show that the
 * limit on held keys survives contention.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <latch>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteInputEvent.hpp"
#include "VantelyClient/RemotePhysicalKey.hpp"
#include "VantelyUI/PreviewInputSink.hpp"

namespace vantely {
namespace {

const RemoteConnectionID inputSinkConnection{*UUID::parse("5D1E2A3B-4C5D-4E6F-8A9B-0C1D2E3F4A5B")};
const RemoteInputContext inputSinkContext{inputSinkConnection, 2, 4};
/// The same display one generation earlier.
const RemoteInputContext inputSinkEarlierContext{inputSinkConnection, 2, 3};

// At 1920 by 1080 the last valid position is 1919, 1079. Turning pointer mapping off makes the
// sink refuse pointer moves while keys still pass.
RemoteDisplayDescriptor inputSinkDisplay(bool pointerMapping = true) {
    return *RemoteDisplayDescriptor::create(2, 4, {1920, 1080}, {0, 0, {1920, 1080}}, pointerMapping);
}

RemoteInputEvent inputSinkKey(char character, bool pressed) {
    return RemoteInputEvent::key(RemoteKey::ascii(static_cast<std::uint8_t>(character)), pressed);
}

// The position 100, 100 lies inside the display, so a refused scroll is due to its amounts or
// units and not to its place.
RemoteInputEvent inputSinkWheel(double horizontal, double vertical,
                                RemoteScrollUnits units = RemoteScrollUnits::wheelSteps) {
    return RemoteInputEvent::scroll({horizontal, vertical, units, RemoteScrollMomentumPhase::none}, {100, 100},
                                    RemoteScrollPhase::changed);
}

/// One call on the sink and what it must answer (nothing for the
/// experience's operations, which answer nothing).
struct InputSinkStep {
    std::string what;
    std::function<std::optional<RemoteInputAdmission>(PreviewInputSink&)> call;
    std::optional<RemoteInputAdmission> expected;
};

InputSinkStep inputSinkSend(std::string what, RemoteInputEvent event, RemoteInputAdmission expected,
                            RemoteInputContext context = inputSinkContext) {
    // The event and context are captured by value because the step runs after this builder has
    // returned.
    return {std::move(what),
            [event = std::move(event), context](PreviewInputSink& sink) { return sink.send(event, context); },
            expected};
}

InputSinkStep inputSinkFocus(bool focused, RemoteInputAdmission expected,
                             RemoteInputContext context = inputSinkContext) {
    return {focused ? "focus" : "unfocus",
            [focused, context](PreviewInputSink& sink) { return sink.setFocused(focused, context); }, expected};
}

// Wraps a call that returns nothing so that it fits the same step type: it answers nullopt, which
// equals the expected nullopt when the script is run.
InputSinkStep inputSinkDo(std::string what, std::function<void(PreviewInputSink&)> action) {
    return {std::move(what),
            [action = std::move(action)](PreviewInputSink& sink) -> std::optional<RemoteInputAdmission> {
                action(sink);
                return std::nullopt;
            },
            std::nullopt};
}

struct InputSinkScript {
    const char* label;
    bool horizontalScrolling;
    bool pointerMapping;
    std::vector<InputSinkStep> steps;
};

// Holds a to p, sixteen keys, to reach the limit. A seventeenth press is backpressured and must
// leave no trace: releasing that key afterwards is an invalid transition. Releasing a frees one
// place, so the same press then succeeds.
std::vector<InputSinkStep> inputSinkSixteenKeysHeld() {
    std::vector<InputSinkStep> steps;
    for (char key = 'a'; key < 'a' + 16; ++key)
        steps.push_back(
            inputSinkSend(std::string("press ") + key, inputSinkKey(key, true), RemoteInputAdmission::accepted));
    steps.push_back(inputSinkSend("a seventeenth key", inputSinkKey('q', true), RemoteInputAdmission::backpressured));
    steps.push_back(inputSinkSend("the refused key was not taken", inputSinkKey('q', false),
                                  RemoteInputAdmission::invalidTransition));
    steps.push_back(inputSinkSend("release one", inputSinkKey('a', false), RemoteInputAdmission::accepted));
    steps.push_back(inputSinkSend("now it fits", inputSinkKey('q', true), RemoteInputAdmission::accepted));
    return steps;
}

TEST(PreviewInputSink, AnswersAsARealSessionsAdmissionCheck) {
    // A well-formed physical key, so its refusal below comes from the kind of key and not from a
    // bad value.
    const auto physicalA = *RemotePhysicalKey::create(0x04, "a");
    // Where two refusals could apply, the expected answer fixes the order of the checks: after
    // close, an earlier generation still gets staleContext and the current one gets closed. A new
    // sink starts focused and active, which is why scripts press keys without a focus step first.
    // Losing focus or activity empties the held set, so a release after regaining it is an invalid
    // transition. Limits show in the numbers: x 1919 is inside and 1920 outside, 17 wheel steps
    // exceed 16, and 5000 points exceed 4096.
    const std::vector<InputSinkScript> scripts{
        {"the context is checked before closing",
         false,
         true,
         {inputSinkDo("close", [](PreviewInputSink& sink) { sink.close(); }),
          inputSinkSend("earlier generation", inputSinkKey('a', true), RemoteInputAdmission::staleContext,
                        inputSinkEarlierContext),
          inputSinkSend("current generation", inputSinkKey('a', true), RemoteInputAdmission::closed),
          inputSinkFocus(true, RemoteInputAdmission::staleContext, inputSinkEarlierContext),
          inputSinkFocus(true, RemoteInputAdmission::closed),
          inputSinkDo("activate", [](PreviewInputSink& sink) { sink.setApplicationActive(true); }),
          inputSinkSend("never reopens", RemoteInputEvent::releaseAll(), RemoteInputAdmission::closed)}},
        {"losing focus forgets held keys",
         false,
         true,
         {inputSinkSend("press a", inputSinkKey('a', true), RemoteInputAdmission::accepted),
          inputSinkFocus(false, RemoteInputAdmission::accepted),
          inputSinkSend("press b unfocused", inputSinkKey('b', true), RemoteInputAdmission::notFocused),
          inputSinkFocus(true, RemoteInputAdmission::accepted),
          inputSinkSend("a is no longer held", inputSinkKey('a', false), RemoteInputAdmission::invalidTransition),
          inputSinkSend("press a again", inputSinkKey('a', true), RemoteInputAdmission::accepted)}},
        {"leaving focus for another context does nothing",
         false,
         true,
         {inputSinkDo("leave the earlier context", [](PreviewInputSink& s) { s.leaveFocus(inputSinkEarlierContext); }),
          inputSinkSend("still focused", inputSinkKey('a', true), RemoteInputAdmission::accepted),
          inputSinkDo("leave this context", [](PreviewInputSink& s) { s.leaveFocus(inputSinkContext); }),
          inputSinkSend("unfocused", inputSinkKey('b', true), RemoteInputAdmission::notFocused)}},
        {"an inactive application forgets held keys",
         false,
         true,
         {inputSinkSend("press a", inputSinkKey('a', true), RemoteInputAdmission::accepted),
          inputSinkDo("deactivate", [](PreviewInputSink& sink) { sink.setApplicationActive(false); }),
          inputSinkSend("inactive", inputSinkKey('b', true), RemoteInputAdmission::notFocused),
          inputSinkDo("activate", [](PreviewInputSink& sink) { sink.setApplicationActive(true); }),
          inputSinkSend("a is no longer held", inputSinkKey('a', false), RemoteInputAdmission::invalidTransition)}},
        {"physical keys are unsupported, characters follow the held-input rules",
         false,
         true,
         {inputSinkSend("physical key", RemoteInputEvent::key(RemoteKey::physical(physicalA), true),
                        RemoteInputAdmission::unsupportedKey),
          inputSinkSend("character key", inputSinkKey('a', true), RemoteInputAdmission::accepted),
          inputSinkSend("pressed twice", inputSinkKey('a', true), RemoteInputAdmission::invalidTransition),
          inputSinkSend("repeat", RemoteInputEvent::keyRepeat(RemoteKey::ascii('a')), RemoteInputAdmission::accepted)}},
        {"pointer events must fit the display",
         false,
         true,
         {inputSinkSend("inside", RemoteInputEvent::move({1919, 1079}), RemoteInputAdmission::accepted),
          inputSinkSend("outside", RemoteInputEvent::move({1920, 10}), RemoteInputAdmission::invalidPosition),
          inputSinkSend("button down", RemoteInputEvent::button(RemotePointerButton::primary, true, {5, 5}),
                        RemoteInputAdmission::accepted),
          inputSinkSend("button down twice", RemoteInputEvent::button(RemotePointerButton::primary, true, {5, 5}),
                        RemoteInputAdmission::invalidTransition)}},
        {"without pointer mapping only keys pass",
         false,
         false,
         {inputSinkSend("move", RemoteInputEvent::move({5, 5}), RemoteInputAdmission::invalidPosition),
          inputSinkSend("key", inputSinkKey('a', true), RemoteInputAdmission::accepted)}},
        {"without horizontal scrolling",
         false,
         true,
         {inputSinkSend("vertical wheel", inputSinkWheel(0, 2), RemoteInputAdmission::accepted),
          inputSinkSend("diagonal wheel", inputSinkWheel(1, 2), RemoteInputAdmission::unsupportedScroll),
          inputSinkSend("vertical points", inputSinkWheel(0, 10, RemoteScrollUnits::points),
                        RemoteInputAdmission::unsupportedScroll),
          inputSinkSend("over 16 steps", inputSinkWheel(0, 17), RemoteInputAdmission::invalidScroll),
          inputSinkSend("not finite", inputSinkWheel(0, std::numeric_limits<double>::infinity()),
                        RemoteInputAdmission::invalidScroll)}},
        {"with horizontal scrolling",
         true,
         true,
         {inputSinkSend("diagonal wheel", inputSinkWheel(1, 2), RemoteInputAdmission::accepted),
          inputSinkSend("points", inputSinkWheel(30, 10, RemoteScrollUnits::points), RemoteInputAdmission::accepted),
          inputSinkSend("over 4096 points", inputSinkWheel(0, 5000, RemoteScrollUnits::points),
                        RemoteInputAdmission::invalidScroll)}},
        {"sixteen keys held", false, true, inputSinkSixteenKeysHeld()},
        {"release-all empties what is held",
         false,
         true,
         {inputSinkSend("press a", inputSinkKey('a', true), RemoteInputAdmission::accepted),
          inputSinkSend("press b", inputSinkKey('b', true), RemoteInputAdmission::accepted),
          inputSinkSend("press c", inputSinkKey('c', true), RemoteInputAdmission::accepted),
          inputSinkSend("release all", RemoteInputEvent::releaseAll(), RemoteInputAdmission::accepted),
          inputSinkSend("b is no longer held", inputSinkKey('b', false), RemoteInputAdmission::invalidTransition),
          inputSinkSend("press c again", inputSinkKey('c', true), RemoteInputAdmission::accepted)}},
    };
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.label);
        PreviewInputSink sink(inputSinkContext, inputSinkDisplay(script.pointerMapping), script.horizontalScrolling);
        for (const auto& step : script.steps) {
            SCOPED_TRACE(step.what);
            // The macro evaluates the call once, which matters because a call can change the
            // sink's state. A failed step does not stop the script, so later failures may follow
            // from the first one.
            EXPECT_EQ(step.call(sink), step.expected);
        }
    }
}

// There is no sequence to report either while the sink is open or once it is closed, so code that
// asks for one must cope with its absence.
TEST(PreviewInputSink, OffersNoInputSequence) {
    PreviewInputSink sink(inputSinkContext, inputSinkDisplay(), true);
    EXPECT_FALSE(sink.inputSequence().has_value());
    sink.close();
    EXPECT_FALSE(sink.inputSequence().has_value());
}

TEST(PreviewInputSink, ThreadsAtOnceNeverHoldMoreThanSixteenKeys) {
    // 8 threads press 32 distinct keys in all and keep them down, while
    // focusing the view (which forgets nothing): whatever the interleaving,
    // exactly 16 presses are taken and 16 are backpressured.
    constexpr int threads = 8;
    constexpr int keysPerThread = 4;
    PreviewInputSink sink(inputSinkContext, inputSinkDisplay(), false);
    // One slot per thread, sized before any thread starts. Each worker appends only to its own
    // slot, so recording answers needs no lock and the outer vectors never reallocate under a
    // running thread.
    std::vector<std::vector<RemoteInputAdmission>> answers(threads);
    std::vector<std::vector<char>> acceptedKeys(threads);
    // Holds the workers back until all eight have started, so that their calls overlap. The count
    // must match the number of threads: a higher one would block them forever.
    std::latch start(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // The thread number is captured by value because the loop goes on changing it while the
        // worker runs. The rest is captured by reference and outlives the workers, which are
        // joined below.
        workers.emplace_back([&, t] {
            start.arrive_and_wait();
            for (int k = 0; k < keysPerThread; ++k) {
                // Each thread owns four consecutive codes: thread 0 has A to D, and thread 7 ends
                // at 65 + 7 * 4 + 3 = 96. No key is pressed by two threads, and a, code 97, is
                // left over for the last check.
                const char key = static_cast<char>('A' + t * keysPerThread + k);
                const auto pressed = sink.send(inputSinkKey(key, true), inputSinkContext);
                // Three answers go in per key in a fixed order: the press, the focus in the
                // current context, the focus in the earlier one. The tally below relies on this
                // order.
                answers[t].push_back(pressed);
                // Which sixteen keys get in can differ from run to run, so the accepted ones are
                // noted for the releases at the end.
                if (pressed == RemoteInputAdmission::accepted) acceptedKeys[t].push_back(key);
                answers[t].push_back(sink.setFocused(true, inputSinkContext));
                answers[t].push_back(sink.setFocused(true, inputSinkEarlierContext));
            }
        });
    }
    // Joining comes before reading: only then are the workers' writes to the lists finished and
    // visible here.
    for (auto& worker : workers) worker.join();

    int accepted = 0, backpressured = 0, focusAccepted = 0, stale = 0, calls = 0;
    for (const auto& perThread : answers) {
        for (std::size_t i = 0; i < perThread.size(); ++i) {
            ++calls;
            const auto answer = perThread[i];
            // The index modulo 3 recovers which call gave the answer. A comparison adds 0 or 1, so
            // an answer of an unexpected kind is counted nowhere and shows up as a total that
            // falls short.
            switch (i % 3) {
            case 0:
                accepted += answer == RemoteInputAdmission::accepted;
                backpressured += answer == RemoteInputAdmission::backpressured;
                break;
            case 1: focusAccepted += answer == RemoteInputAdmission::accepted; break;
            default: stale += answer == RemoteInputAdmission::staleContext;
            }
        }
    }
    // 8 * 4 * 3 = 96 answers, 32 for each of the three calls; the 32 presses then split into 16
    // and 16.
    EXPECT_EQ(calls, threads * keysPerThread * 3);
    EXPECT_EQ(accepted, 16);
    EXPECT_EQ(backpressured, 16);
    EXPECT_EQ(focusAccepted, threads * keysPerThread);
    EXPECT_EQ(stale, threads * keysPerThread);
    // The held keys are exactly the accepted ones: each of them releases.
    for (const auto& keys : acceptedKeys)
        for (char key : keys)
            EXPECT_EQ(sink.send(inputSinkKey(key, false), inputSinkContext), RemoteInputAdmission::accepted);
    // This key was never pressed, and its refusal shows that the sink does not simply accept any
    // release, which gives the accepted ones above their meaning.
    EXPECT_EQ(sink.send(inputSinkKey('a', false), inputSinkContext), RemoteInputAdmission::invalidTransition);
}

}  // namespace
}  // namespace vantely
