/*
 * Checks the small parts under a worker's control server one at a time and without a socket: the
 * strict reading of decimal texts, the policy revision taken from the environment, the counters
 * that cap connections and requests, and the table through which connections are ended. The tests
 * build their own objects and share none. The one piece of process-wide state is an environment
 * variable, which its test removes again.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkPlatform/Worker/WorkerControlNumbers.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCBudget.hpp"
#include "VantelyLinkPlatform/Worker/WorkerXPCConnections.hpp"

namespace vantely {
namespace {

struct DecimalCase {
    const char* text;
    // Empty when the text has to be refused.
    std::optional<std::uint64_t> value;
};

// One leading sign is allowed, but a minus only before zeros, so "-00" reads as 0 and "-01" is
// refused. Leading zeros do not matter. One above the largest 64-bit value is refused rather than
// wrapped to 0.
TEST(WorkerControlNumbersTest, TextsReadAsUnsignedDecimalNumbersStrictly) {
    const std::vector<DecimalCase> cases = {
        {"0", 0},
        {"1", 1},
        {"+7", 7},
        {"-0", 0},
        {"-00", 0},
        {"007", 7},
        {"18446744073709551615", 18446744073709551615u},
        {"18446744073709551616", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-3", std::nullopt},
        {"-01", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1.0", std::nullopt},
        {"1.2", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const auto& row : cases) EXPECT_EQ(strictUnsignedDecimal(row.text), row.value) << '"' << row.text << '"';
}

TEST(WorkerControlNumbersTest, ThePolicyRevisionIsTheEnvironmentsAndAbsentWithoutIt) {
    ::setenv("VANTELY_LINK_WORKER_POLICY_REVISION", "+12", 1);
    EXPECT_EQ(currentRegistrationPolicyRevision(), 12u);
    ::unsetenv("VANTELY_LINK_WORKER_POLICY_REVISION");
    // The variable is read at each call; a value remembered from the call above would fail here.
    EXPECT_EQ(currentRegistrationPolicyRevision(), std::nullopt);
}

TEST(WorkerXPCBudgetTest, CountsUpToItsLimitsAndNoFurther) {
    WorkerXPCBudget budget;
    for (int index = 0; index < WorkerXPCBudget::connectionLimit; ++index) EXPECT_TRUE(budget.beginConnection());
    EXPECT_FALSE(budget.beginConnection());
    // Requests have their own count, so they can still begin while all connections are taken.
    for (int index = 0; index < WorkerXPCBudget::requestLimit; ++index) EXPECT_TRUE(budget.beginRequest());
    EXPECT_FALSE(budget.beginRequest());
    // The refused attempts above left no trace; had they been counted, this would show 9 and 17.
    EXPECT_EQ(budget.counts(), (WorkerXPCBudget::Counts{8, 16}));
    budget.endConnection();
    budget.endRequest();
    EXPECT_TRUE(budget.beginConnection());
    EXPECT_TRUE(budget.beginRequest());
    EXPECT_EQ(budget.counts(), (WorkerXPCBudget::Counts{8, 16}));
}

/// A connection that counts its ends.
class CountingConnection final : public ipc::ServedConnection {
public:
    void reply(std::uint32_t, std::string) override {}
    void push(std::shared_ptr<const std::string>) override {}
    // Counts instead of setting a flag, so that a second close of the same connection shows up.
    void close() override { ++closes; }
    std::atomic<int> closes{0};
};

TEST(WorkerXPCConnectionsTest, InvalidatingEndsOnlyWhatIsStillInTheTable) {
    WorkerXPCConnections table;
    auto removed = std::make_shared<CountingConnection>();
    auto expired = std::make_shared<CountingConnection>();
    auto remaining = std::make_shared<CountingConnection>();
    auto removedID = table.insert(WorkerConnectionInvalidator(removed));
    auto expiredID = table.insert(WorkerConnectionInvalidator(expired));
    // The third ID is not kept, because only invalidateAll has to reach that connection.
    ASSERT_TRUE(removedID && expiredID && table.insert(WorkerConnectionInvalidator(remaining)));
    EXPECT_NE(*removedID, *expiredID);

    // Removing only forgets the connection and does not close it, so invalidating its ID
    // afterwards finds nothing.
    table.remove(*removedID);
    table.invalidate(*removedID);
    table.invalidate(*expiredID);
    // The first call already took the entry out, so repeating it must not close the connection
    // twice.
    table.invalidate(*expiredID);
    EXPECT_EQ(removed->closes, 0);
    EXPECT_EQ(expired->closes, 1);

    table.invalidateAll();
    EXPECT_EQ(remaining->closes, 1);
    EXPECT_EQ(expired->closes, 1);
    auto late = std::make_shared<CountingConnection>();
    // Once everything is invalidated the table takes no more entries. It does not close the
    // connection it turned away either, so ending that one is left to the caller.
    EXPECT_EQ(table.insert(WorkerConnectionInvalidator(late)), std::nullopt);
    table.invalidateAll();
    EXPECT_EQ(late->closes, 0);
    EXPECT_EQ(remaining->closes, 1);
}

}  // namespace
}  // namespace vantely
