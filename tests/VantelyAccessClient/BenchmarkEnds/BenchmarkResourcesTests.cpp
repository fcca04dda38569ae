// The registry of a test's close actions: each action runs once, in
// registration order, and one registered late runs at once.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkResources.hpp"

namespace vantely {
namespace {

TEST(BenchmarkResourcesTest, ClosingTwiceRunsEachActionOnceInRegistrationOrder) {
    std::vector<std::string> closed;
    BenchmarkResources resources;
    resources.registerClose([&] { closed.push_back("route"); });
    resources.registerClose([&] { closed.push_back("connection"); });
    resources.close();
    // The second call has to find nothing left to run; repeating the actions would leave four
    // entries in `closed`.
    resources.close();
    EXPECT_EQ(closed, (std::vector<std::string>{"route", "connection"}));
}

TEST(BenchmarkResourcesTest, AnActionRegisteredAfterClosingRunsAtOnce) {
    int closed = 0;
    BenchmarkResources resources;
    resources.close();
    resources.registerClose([&] { ++closed; });
    EXPECT_EQ(closed, 1);
    // A late action that was run at once must not be kept as well, or this close would raise the
    // count to 2.
    resources.close();
    EXPECT_EQ(closed, 1);
}

TEST(BenchmarkResourcesTest, AnActionMayRegisterAnotherWhileClosing) {
    std::vector<std::string> closed;
    BenchmarkResources resources;
    // The inner registration happens inside an action that close() is running, so close() has to
    // accept a change to its registry at that moment. The late action lands after "first".
    resources.registerClose([&] {
        closed.push_back("first");
        resources.registerClose([&] { closed.push_back("late"); });
    });
    resources.close();
    EXPECT_EQ(closed, (std::vector<std::string>{"first", "late"}));
}

TEST(BenchmarkResourcesTest, DestructionClosesWhatIsStillRegistered) {
    int closed = 0;
    {
        // The inner scope destroys the registry before the count is read; `closed` is declared
        // outside because the action refers to it.
        BenchmarkResources resources;
        resources.registerClose([&] { ++closed; });
    }
    EXPECT_EQ(closed, 1);
}

}  // namespace
}  // namespace vantely
