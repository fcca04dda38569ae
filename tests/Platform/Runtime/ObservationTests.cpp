/*
 * Tests change tracking: withObservationTracking runs a read closure, notes which observed
 * properties it gets, and calls onChange once when one of them is set to a different value. The
 * tracking object it returns is pending until it fires, and silent once cancelled or destroyed. To
 * hear of further changes the caller tracks again, as the render test does from inside onChange.
 * No threads are involved: onChange has run by the time set() returns or, for a change made during
 * the read, by the time withObservationTracking does.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Observation.hpp"

namespace vantely::runtime {
namespace {

/// Three properties of one model; a scope reads some of them.
struct ObservationModel {
    Observed<int> first{1};
    Observed<std::string> second{std::string("two")};
    Observed<std::optional<int>> third;
};

TEST(Observation, AnEqualWriteIsStoredSilently) {
    ObservationModel model;
    int changes = 0;
    auto tracking = withObservationTracking([&] { (void)model.first.get(); }, [&] { ++changes; });

    // set() tells whether the value changed. Writing 1 over 1 gives false and leaves the
    // registration pending, so the 2 written later can still fire it.
    EXPECT_FALSE(model.first.set(1));
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(tracking.isPending());

    EXPECT_TRUE(model.first.set(2));
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(model.first.get(), 2);
    EXPECT_FALSE(tracking.isPending());
}

TEST(Observation, FiresOnceForAnyReadPropertyAndNeverForAnUnreadOne) {
    struct Case {
        const char* label;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(ObservationModel&);
        int expectedChanges;
    };
    const Case cases[] = {
        {"the first read property", [](ObservationModel& m) { m.first.set(5); }, 1},
        {"the second read property", [](ObservationModel& m) { m.second.set("three"); }, 1},
        {"an unread property", [](ObservationModel& m) { m.third.set(3); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ObservationModel model;
        int changes = 0;
        auto tracking = withObservationTracking(
            [&] {
                (void)model.first.get();
                (void)model.second.get();
                (void)model.first.get();  // a second read registers nothing more
            },
            [&] { ++changes; });
        c.change(model);
        EXPECT_EQ(changes, c.expectedChanges);
        // Whatever changes afterwards, a registration fires at most once.
        model.first.set(10);
        model.second.set("ten");
        // The total is 1 in each case: the first two fired in change(), while the third fires at
        // first.set(10) and stays silent for second.set("ten").
        EXPECT_EQ(changes, 1);
    }
}

TEST(Observation, OnChangeSeesTheNewValueAndMayTrackAgain) {
    ObservationModel model;
    std::vector<int> rendered;
    // Kept outside the closure so that a registration outlasts the render that made it; a local
    // one would be destroyed, and so silenced, on return.
    ObservationTracking tracking;
    std::function<void()> render = [&] {
        // Replacing the registration from inside its own onChange is the
        // re-render loop; the old one is destroyed while it runs.
        tracking = withObservationTracking([&] { rendered.push_back(model.first.get()); }, [&] { render(); });
    };
    render();
    model.first.set(2);
    // An equal write causes no render, so the first render of 1 and the writes 2, 2, 3 give 1, 2,
    // 3.
    model.first.set(2);
    model.first.set(3);
    EXPECT_EQ(rendered, (std::vector<int>{1, 2, 3}));
}

TEST(Observation, NestedScopesTellTheOuterScopeToo) {
    ObservationModel model;
    int outer = 0, inner = 0;
    ObservationTracking innerTracking;
    auto outerTracking = withObservationTracking(
        [&] { innerTracking = withObservationTracking([&] { (void)model.second.get(); }, [&] { ++inner; }); },
        [&] { ++outer; });
    // Only the inner closure reads this property, but it does so while the outer scope is open, so
    // both registrations cover it and each fires once.
    model.second.set("changed");
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(outer, 1);
}

TEST(Observation, AChangeDuringTheReadFiresOnceTheReadReturns) {
    ObservationModel model;
    int changes = 0;
    bool readReturned = false;
    bool firedAfterRead = false;
    auto tracking = withObservationTracking(
        [&] {
            (void)model.first.get();
            // The scope has already read this property, so the change counts, but onChange is held
            // back until the read closure has returned.
            model.first.set(7);
            EXPECT_EQ(changes, 0);
            readReturned = true;
        },
        [&] {
            ++changes;
            firedAfterRead = readReturned;
        });
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(firedAfterRead);
}

TEST(Observation, AReleasedRegistrationIsNeverCalled) {
    ObservationModel model;
    int changes = 0;
    {
        // This registration goes at the end of the block, the next one by cancel(); the write at
        // the end must reach neither.
        auto tracking = withObservationTracking([&] { (void)model.first.get(); }, [&] { ++changes; });
    }
    auto cancelled = withObservationTracking([&] { (void)model.first.get(); }, [&] { ++changes; });
    cancelled.cancel();
    model.first.set(9);
    EXPECT_EQ(changes, 0);
}

TEST(Observation, APropertyMayGoBeforeTheRegistrationThatReadIt) {
    auto model = std::make_unique<ObservationModel>();
    Observed<int> survivor{0};
    int changes = 0;
    auto tracking = withObservationTracking(
        [&] {
            (void)model->first.get();
            (void)survivor.get();
        },
        [&] { ++changes; });
    // Destroys one of the two properties read while the registration still stands. It must get
    // over the loss and still hear of a change to `survivor`.
    model.reset();
    survivor.set(1);
    EXPECT_EQ(changes, 1);
}

TEST(Observation, OnChangeMayDestroyThePropertyThatChanged) {
    auto model = std::make_unique<ObservationModel>();
    int changes = 0;
    auto first = withObservationTracking([&] { (void)model->first.get(); },
                                         [&] {
                                             ++changes;
                                             // Destroys the property whose set() is still running,
                                             // so from here on set() can rely on none of the
                                             // property's members, yet it has to reach the other
                                             // registration.
                                             model.reset();
                                         });
    auto second = withObservationTracking([&] { (void)model->first.get(); }, [&] { ++changes; });
    model->first.set(2);
    EXPECT_EQ(model, nullptr);
    // The second registration read the same property and is told as well, although the property is
    // gone when set() returns.
    EXPECT_EQ(changes, 2);
}

}  // namespace
}  // namespace vantely::runtime
