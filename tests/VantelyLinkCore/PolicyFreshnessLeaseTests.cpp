/*
 * Checks at which lifetimes a lease can be made and for which instant, realm and revision it
 * counts as fresh. Both tests walk a table of rows against leases that start at one fixed instant,
 * so no clock is read and the bounds can be tested to the nanosecond.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "VantelyLinkCore/PolicyFreshnessLease.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Instant = runtime::ContinuousInstant;

const Instant leaseIssuedAt{1000s};

struct LeaseLifetimeRow {
    std::string label;
    PolicyFreshnessLease::Duration lifetime;
    bool made;
};

TEST(PolicyFreshnessLeaseTest, IsMadeOnlyForALifetimeUpToTheMaximum) {
    const std::vector<LeaseLifetimeRow> rows{
        {"negative", -1s, false},
        {"zero", 0s, false},
        {"one nanosecond", 1ns, true},
        {"exactly 300 s", 300s, true},
        {"300 s plus one nanosecond", 300s + 1ns, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        auto lease = PolicyFreshnessLease::make(9, PersistentAccessMode::afterLogin, leaseIssuedAt, row.lifetime);
        // The assertion ends the test at the first row that differs, so later rows then go
        // unchecked.
        ASSERT_EQ(lease.has_value(), row.made);
        if (lease) {
            EXPECT_EQ(lease->issuedAt(), leaseIssuedAt);
            EXPECT_EQ(lease->deadline(), leaseIssuedAt + row.lifetime);
        }
    }
}

struct LeaseFreshnessRow {
    std::string label;
    Instant at;
    PersistentAccessMode realm;
    std::uint64_t revision;
    bool fresh;
};

TEST(PolicyFreshnessLeaseTest, IsFreshFromItsStartUntilJustBeforeItsDeadlineForItsOwnRealmAndRevision) {
    const auto lease = PolicyFreshnessLease::make(9, PersistentAccessMode::afterLogin, leaseIssuedAt, 300s);
    ASSERT_TRUE(lease);
    const auto deadline = lease->deadline();
    // The first four rows pin a half-open span: with a start of 1000 s and a lifetime of 300 s,
    // 1000 s is fresh and 1300 s is not. The others use instants inside that span, so only the
    // realm or the revision can make them stale; 8 and 10 show that both an older and a newer
    // revision than 9 are refused.
    const std::vector<LeaseFreshnessRow> rows{
        {"at its start", leaseIssuedAt, PersistentAccessMode::afterLogin, 9, true},
        {"just before the deadline", deadline - 1ns, PersistentAccessMode::afterLogin, 9, true},
        {"at the deadline", deadline, PersistentAccessMode::afterLogin, 9, false},
        {"just before its start", leaseIssuedAt - 1ns, PersistentAccessMode::afterLogin, 9, false},
        {"other realm at its start", leaseIssuedAt, PersistentAccessMode::loginWindow, 9, false},
        {"other realm mid-lease", leaseIssuedAt + 100s, PersistentAccessMode::loginWindow, 9, false},
        {"other revision at its start", leaseIssuedAt, PersistentAccessMode::afterLogin, 10, false},
        {"other revision mid-lease", leaseIssuedAt + 100s, PersistentAccessMode::afterLogin, 8, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(lease->isFresh(row.at, row.realm, row.revision), row.fresh);
    }
}

}  // namespace
}  // namespace vantely
