/*
 * Pins down how a fence admits one request id at a time, keeps callbacks for it and runs them when
 * it closes. The table-driven suites build a fresh scene for each row, let the row's step bring
 * the fence into some state, and compare the outcome of one operation with the row's expectation.
 * Outcomes are compared as text, so that passing, a refusal and a cancellation fit in one column.
 * The single tests after them follow longer sequences: callback order, calls back into the fence,
 * termination, forgetting old ids and closing from two threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporaryRequestFence.hpp"

namespace vantely {
namespace {

/// A fence, the request id a row asks about, another id, and the cancellation of the asking task.
struct FenceScene {
    TemporaryRequestFence fence;
    UUID subject = UUID::random();
    UUID other = UUID::random();
    runtime::CancellationToken cancellation;
};

using FenceStep = std::function<void(FenceScene&)>;

/// How a fence operation ended, as the rows name it.
std::string fenceAnswerOf(const std::function<void()>& operation) {
    // Only these two exception types become text; another type escapes to the test and fails it.
    // The words "closed" and "capacity" in the rows are therefore the what() of a GatewayFailure.
    try {
        operation();
        return "passes";
    } catch (const GatewayFailure& failure) {
        return failure.what();
    } catch (const runtime::TaskCancelled&) {
        return "cancelled";
    }
}

/// Ids opened and closed one after the other.
std::vector<UUID> openAndCloseIDs(TemporaryRequestFence& fence, std::size_t count) {
    std::vector<UUID> ids(count);
    // Each id is closed before the next one opens, because a fence with an open id answers
    // "capacity" to another. The ids come back in closing order, so the first is the oldest.
    for (auto& id : ids) {
        id = UUID::random();
        fence.open(id);
        fence.close(id);
    }
    return ids;
}

// The ids are random and never opened, so each close reaches the fence as an id it has not seen.
void closeUnknownIDs(TemporaryRequestFence& fence, std::size_t count) {
    for (std::size_t index = 0; index < count; ++index) fence.close(UUID::random());
}

struct FenceCase {
    const char* name;
    FenceStep before;
    std::string expected;

    // GoogleTest finds this friend by argument-dependent lookup and prints the row's name in a
    // failure instead of the raw bytes of the struct.
    friend void PrintTo(const FenceCase& row, std::ostream* out) { *out << row.name; }
};

const FenceStep openSubject = [](FenceScene& scene) { scene.fence.open(scene.subject); };
const FenceStep openAndCloseSubject = [](FenceScene& scene) {
    scene.fence.open(scene.subject);
    scene.fence.close(scene.subject);
};

class FenceOpen : public ::testing::TestWithParam<FenceCase> {};

// Opening an id that is already open expects "closed", not "capacity", although the one place is
// taken: what the fence knows of the id itself decides before the question of room.
TEST_P(FenceOpen, AdmitsOnlyOneNewRequestAtATime) {
    FenceScene scene;
    GetParam().before(scene);
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.open(scene.subject); }), GetParam().expected);
}

// The last two rows show that a full table of remembered ids does not block a fresh one. Unknown
// ids go one past the limit, retainedIDs + 1, so the table has had to take more than it holds.
INSTANTIATE_TEST_SUITE_P(
    Rows, FenceOpen,
    ::testing::Values(
        FenceCase{"aFreshID", [](FenceScene&) {}, "passes"},
        FenceCase{"anIDClosedBeforeItWasOpened", [](FenceScene& scene) { scene.fence.close(scene.subject); },
                  "closed"},
        FenceCase{"anIDOpenedAndClosedBefore", openAndCloseSubject, "closed"},
        FenceCase{"anIDAlreadyOpen", openSubject, "closed"},
        FenceCase{"whileAnotherIsOpen", [](FenceScene& scene) { scene.fence.open(scene.other); }, "capacity"},
        FenceCase{"afterTheOtherClosed",
                  [](FenceScene& scene) {
                      scene.fence.open(scene.other);
                      scene.fence.close(scene.other);
                  },
                  "passes"},
        FenceCase{"onATerminatedFence", [](FenceScene& scene) { scene.fence.terminate(); }, "closed"},
        FenceCase{"afterAFullTableOfOpenedIDs",
                  [](FenceScene& scene) { openAndCloseIDs(scene.fence, TemporaryRequestFence::retainedIDs); },
                  "passes"},
        FenceCase{"afterAFullTableOfUnknownIDsClosed",
                  [](FenceScene& scene) { closeUnknownIDs(scene.fence, TemporaryRequestFence::retainedIDs + 1); },
                  "passes"}),
    [](const auto& info) { return std::string(info.param.name); });

class FenceEnsureOpen : public ::testing::TestWithParam<FenceCase> {};

// Cancellation outranks the state of the id: a closed id in a cancelled task expects "cancelled".
// A caller that is being cancelled thus does not mistake its own end for a closed request.
TEST_P(FenceEnsureOpen, PassesOnlyAnOpenIDInATaskNotCancelled) {
    FenceScene scene;
    GetParam().before(scene);
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.ensureOpen(scene.subject, scene.cancellation); }), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FenceEnsureOpen,
    ::testing::Values(FenceCase{"anOpenID", openSubject, "passes"},
                      FenceCase{"anOpenIDInACancelledTask",
                                [](FenceScene& scene) {
                                    openSubject(scene);
                                    scene.cancellation.cancel();
                                },
                                "cancelled"},
                      FenceCase{"aClosedID", openAndCloseSubject, "closed"},
                      FenceCase{"anUnknownID", [](FenceScene&) {}, "closed"},
                      FenceCase{"aClosedIDInACancelledTask",
                                [](FenceScene& scene) {
                                    openAndCloseSubject(scene);
                                    scene.cancellation.cancel();
                                },
                                "cancelled"},
                      FenceCase{"anOpenIDOfATerminatedFence",
                                [](FenceScene& scene) {
                                    openSubject(scene);
                                    scene.fence.terminate();
                                },
                                "closed"}),
    [](const auto& info) { return std::string(info.param.name); });

struct AttachCase {
    const char* name;
    FenceStep before;
    // True when attach itself must run the callback before it returns, because no later close
    // would do it.
    bool runsAtOnce;

    friend void PrintTo(const AttachCase& row, std::ostream* out) { *out << row.name; }
};

class FenceAttach : public ::testing::TestWithParam<AttachCase> {};

// Whatever the row, the callback has run exactly once by the end. For an open id the count goes 0
// after attach, then 1 after close; for a closed id it is 1 after attach and the later close must
// leave it at 1.
TEST_P(FenceAttach, KeepsACallbackOnlyForAnOpenID) {
    FenceScene scene;
    GetParam().before(scene);
    int runs = 0;
    scene.fence.attach([&] { ++runs; }, scene.subject);
    EXPECT_EQ(runs, GetParam().runsAtOnce ? 1 : 0);
    scene.fence.close(scene.subject);
    EXPECT_EQ(runs, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FenceAttach,
    ::testing::Values(AttachCase{"anOpenID", openSubject, false},
                      AttachCase{"aClosedID", openAndCloseSubject, true},
                      AttachCase{"anIDNeverSeen", [](FenceScene&) {}, true},
                      AttachCase{"anIDClosedWithoutOpening",
                                 [](FenceScene& scene) { scene.fence.close(scene.subject); }, true},
                      AttachCase{"aTerminatedFence",
                                 [](FenceScene& scene) {
                                     openSubject(scene);
                                     scene.fence.terminate();
                                 },
                                 true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TemporaryRequestFence, RunsAnIDsCallbacksOnceInAttachOrder) {
    FenceScene scene;
    scene.fence.open(scene.subject);
    std::vector<int> ran;
    for (int callback = 1; callback <= 3; ++callback)
        scene.fence.attach([&ran, callback] { ran.push_back(callback); }, scene.subject);

    scene.fence.close(scene.subject);
    // The second close must find no callbacks left; had the fence kept them, ran would hold six
    // entries instead of three.
    scene.fence.close(scene.subject);

    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// With a non-recursive lock held during the callbacks, the first call back into the fence would
// block for ever. The trace also fixes the state callbacks see: the id already counts as closed
// and its place is already free, so another request can open from inside.
TEST(TemporaryRequestFence, RunsCallbacksOutsideItsLockSoTheyMayCallTheFence) {
    FenceScene scene;
    scene.fence.open(scene.subject);
    std::vector<std::string> ran;
    scene.fence.attach(
        [&] {
            ran.push_back("first sees its id " + fenceAnswerOf([&] { scene.fence.ensureOpen(scene.subject, {}); }));
            // The id is closed by now, so this callback runs inside the attach call. That is why
            // its entry comes before "another request" and before "second", which was attached
            // earlier.
            scene.fence.attach([&] { ran.push_back("attached while closing"); }, scene.subject);
            ran.push_back("another request " + fenceAnswerOf([&] { scene.fence.open(scene.other); }));
        },
        scene.subject);
    scene.fence.attach([&] { ran.push_back("second"); }, scene.subject);

    scene.fence.close(scene.subject);

    EXPECT_EQ(ran, (std::vector<std::string>{"first sees its id closed", "attached while closing",
                                             "another request passes", "second"}));
}

TEST(TemporaryRequestFence, TerminationRunsEveryKeptCallbackAndThenRefusesAll) {
    FenceScene scene;
    // Leaves three closed ids in the fence's memory, so termination has to cope with remembered
    // ids beside the open one.
    openAndCloseIDs(scene.fence, 3);
    scene.fence.open(scene.subject);
    std::vector<int> ran;
    scene.fence.attach([&] { ran.push_back(1); }, scene.subject);
    scene.fence.attach([&] { ran.push_back(2); }, scene.subject);

    scene.fence.terminate();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // Closing after termination must not run the callbacks again, neither for the id that was open
    // nor for one never opened.
    scene.fence.close(scene.subject);
    scene.fence.close(scene.other);
    EXPECT_EQ(ran.size(), 2u);
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.open(UUID::random()); }), "closed");
}

// The first retainedIDs ids fill the table exactly, so recording the subject pushes out one entry,
// ids[0]. From then on the fence cannot tell ids[0] from a new id.
TEST(TemporaryRequestFence, ForgetsTheOldestClosedIDWhenItMustRecordOneMore) {
    FenceScene scene;
    const auto ids = openAndCloseIDs(scene.fence, TemporaryRequestFence::retainedIDs);

    scene.fence.open(scene.subject);
    scene.fence.close(scene.subject);

    // ids[1] is asked first because its open is refused and takes no place, while opening ids[0]
    // succeeds and occupies the only one.
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.open(ids[1]); }), "closed");
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.open(ids[0]); }), "passes");
}

TEST(TemporaryRequestFence, KeepsAnOpenIDWhileUnknownIDsClosePastTheLimit) {
    FenceScene scene;
    scene.fence.open(scene.subject);
    int runs = 0;
    scene.fence.attach([&] { ++runs; }, scene.subject);

    // Twice the limit would push out an entry that aged like a closed id. The open id has to
    // survive this, or its callback would be lost and its request refused midway.
    closeUnknownIDs(scene.fence, 2 * TemporaryRequestFence::retainedIDs);

    EXPECT_EQ(runs, 0);
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.ensureOpen(scene.subject, {}); }), "passes");
    scene.fence.close(scene.subject);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(fenceAnswerOf([&] { scene.fence.open(scene.other); }), "passes");
}

TEST(TemporaryRequestFence, ClosingFromTwoThreadsRunsTheCallbacksOnce) {
    FenceScene scene;
    scene.fence.open(scene.subject);
    // Atomic because the callback runs on whichever closing thread takes it; if both took it, the
    // count would be 2.
    std::atomic<int> runs = 0;
    scene.fence.attach([&] { ++runs; }, scene.subject);

    std::vector<std::thread> closers;
    for (int closer = 0; closer < 2; ++closer) closers.emplace_back([&] { scene.fence.close(scene.subject); });
    // Joining comes before the count is read and before the scene goes away, and a std::thread
    // destroyed while still joinable would end the process.
    for (auto& closer : closers) closer.join();

    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace vantely
