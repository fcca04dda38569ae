/*
 * Takes a candidate update through canonical JSON and back, first without and then with its NAT
 * profile, and compares it with the original.
 */
#include <gtest/gtest.h>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Traversal/TraversalCandidateUpdate.hpp"

namespace vantely {
namespace {

TEST(TraversalCandidateUpdate, RoundTripsWithAndWithoutItsProfile) {
    TraversalCandidateUpdate update;
    auto roundTrip = [&] { return coding::decodeJSON<TraversalCandidateUpdate>(coding::canonicalJSON(update), 1 << 16); };
    update.sequence = 7;
    update.candidates = {{"198.51.100.7", 40000}, {"2001:db8::2", 50000}};
    // An unset profile leaves its key out of the JSON altogether, so no null stands in its place.
    EXPECT_FALSE(coding::encode(update).contains("nat"));
    EXPECT_EQ(roundTrip(), update);
    update.nat = TraversalNATProfile{{{"198.51.100.7", 40000}, {"198.51.100.7", 40002}}};
    EXPECT_EQ(roundTrip(), update);
    EXPECT_EQ(coding::encode(update)["nat"]["samples"].size(), 2u);
}

}  // namespace
}  // namespace vantely
