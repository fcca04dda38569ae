/*
 * Exercises the policy that decides from activity reports whether an update may run now. The rows
 * imply a quiet period of 300 on the uptime scale, counted from the latest known activity or from
 * launch, whichever is later. A policy remembers that moment between calls, so the questions of a
 * row are asked in order and each checks both the answer and the remembered value. Doubtful input,
 * such as an unknown report or a time that is not a number, leads to a refusal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "VantelyLinkCore/LinkUpdatePolicy.hpp"

namespace vantely {
namespace {

constexpr double updateInfiniteUptime = std::numeric_limits<double>::infinity();
constexpr double updateNotAnUptime = std::numeric_limits<double>::quiet_NaN();

const LinkUpdateActivity updateBusy{LinkUpdateActivity::Busy{}};
const LinkUpdateActivity updateUnknown{LinkUpdateActivity::Unknown{}};

LinkUpdateActivity updateIdleSince(double uptime) { return LinkUpdateActivity{LinkUpdateActivity::Idle{uptime}}; }

/// One question to the policy and what it must answer and leave behind.
struct UpdateQuestion {
    double now;
    std::vector<LinkUpdateActivity> activities;
    bool allowed;
    // The remembered activity time expected after the question has been answered.
    double lastBusyAt;
};

// All questions of a row go to one policy, so a later answer depends on the earlier ones.
struct UpdatePolicyRow {
    std::string label;
    double launchedAt;
    std::vector<UpdateQuestion> questions;
};

TEST(LinkUpdatePolicyTest, AllowsAnUpdateOnlyAfterTheQuietPeriod) {
    // The limit is inclusive: from 1000, a now of 1299.9 is refused and 1300 allowed. With no
    // reports, each question moves the remembered time to its own now, so even the gap of 600
    // before 2500 does not help. The remembered time never moves back: after busy at 2000, an idle
    // time of 1500 leaves it at 2000, and 2300 is the first allowed moment. Among several idle
    // times the latest counts: 700 gives 1000 - 700 = 300 and passes, 701 gives 299 and fails.
    const std::vector<UpdatePolicyRow> rows{
        {"run time short of the quiet period", 1000, {{1299.9, {updateIdleSince(0)}, false, 1000}}},
        {"run time exactly the quiet period", 1000, {{1300, {updateIdleSince(0)}, true, 1000}}},
        {"no reports count as activity now",
         1000,
         {{1500, {}, false, 1500}, {1900, {}, false, 1900}, {2500, {}, false, 2500}}},
        {"a busy report restarts the quiet period past an older idle time",
         0,
         {{2000, {updateBusy}, false, 2000},
          {2100, {updateIdleSince(1500)}, false, 2000},
          {2299, {updateIdleSince(1500)}, false, 2000},
          {2300, {updateIdleSince(1500)}, true, 2000}}},
        {"an idle time in the future counts as busy", 0, {{1000, {updateIdleSince(1001)}, false, 1000}}},
        {"idle and unknown together", 0, {{1000, {updateIdleSince(10), updateUnknown}, false, 1000}}},
        {"every report raises; the latest idle time counts",
         0,
         {{1000, {updateIdleSince(650), updateIdleSince(700)}, true, 700},
          {1000, {updateIdleSince(701), updateIdleSince(10)}, false, 701}}},
        {"idle times that are no past uptime count as busy",
         0,
         {{1000, {updateIdleSince(-1)}, false, 1000},
          {2000, {updateIdleSince(updateInfiniteUptime)}, false, 2000},
          {3000, {updateIdleSince(updateNotAnUptime)}, false, 3000}}},
        {"an infinite now changes nothing", 0, {{updateInfiniteUptime, {updateBusy}, false, 0}}},
        {"a now that is not a number changes nothing", 0, {{updateNotAnUptime, {updateBusy}, false, 0}}},
        {"a now before launch changes nothing", 1000, {{999, {updateBusy}, false, 1000}}},
        {"a launch that is not a number refuses",
         updateNotAnUptime,
         {{1000, {updateIdleSince(0)}, false, updateNotAnUptime}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // A new policy for each row keeps remembered activity from leaking into the next one.
        LinkUpdatePolicy policy(row.launchedAt);
        for (const auto& question : row.questions) {
            SCOPED_TRACE(question.now);
            EXPECT_EQ(policy.allowsUpdate(question.now, question.activities), question.allowed);
            // NaN is unequal even to itself, so EXPECT_EQ would fail here although the value is
            // the expected one.
            if (std::isnan(question.lastBusyAt))
                EXPECT_TRUE(std::isnan(policy.lastBusyAt()));
            else
                EXPECT_EQ(policy.lastBusyAt(), question.lastBusyAt);
        }
    }
}

struct ActivityEqualityRow {
    std::string label;
    LinkUpdateActivity left;
    LinkUpdateActivity right;
    bool equal;
};

TEST(LinkUpdateActivityTest, IdleTimesCompareAsDoubles) {
    // Equality follows the rules for doubles, so an idle activity holding NaN does not equal
    // another built the same way. Busy has no such payload and equals itself.
    const std::vector<ActivityEqualityRow> rows{
        {"same idle time", updateIdleSince(5), updateIdleSince(5), true},
        {"other idle time", updateIdleSince(5), updateIdleSince(6), false},
        {"idle time not a number", updateIdleSince(updateNotAnUptime), updateIdleSince(updateNotAnUptime), false},
        {"busy and unknown", updateBusy, updateUnknown, false},
        {"busy and busy", updateBusy, updateBusy, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.left == row.right, row.equal);
    }
}

}  // namespace
}  // namespace vantely
