/*
 * Fills one batch with datagrams from two senders, then repeatedly cuts it back and appends to it,
 * comparing it each time with the list it was filled from.
 */
#include <gtest/gtest.h>

#include "VantelyAccessClient/Transport/TraversalDatagramBatch.hpp"

namespace vantely {
namespace {

TEST(TraversalDatagramBatchTest, KeepsDatagramsAndTheirSendersInOrderAndDropsFromTheEnd) {
    const TraversalEndpoint first{"::1", 1000};
    const TraversalEndpoint second{"127.0.0.1", 2000};
    const std::vector<std::pair<Bytes, TraversalEndpoint>> added{
        {Bytes{1}, first}, {Bytes(1500, 2), first}, {Bytes{3, 3}, second}, {Bytes{4}, first}};
    TraversalDatagramBatch batch;
    // The first two datagrams use up the 1501 reserved bytes exactly (1 + 1500), so the third and
    // fourth must still be stored correctly beyond the reserved count and size.
    batch.reserve(2, 1501);
    for (const auto& [bytes, source] : added) batch.add(bytes, source);
    ASSERT_EQ(batch.size(), added.size());
    for (std::size_t index = 0; index < added.size(); ++index) {
        EXPECT_EQ(Bytes(batch.bytes(index).begin(), batch.bytes(index).end()), added[index].first) << index;
        EXPECT_EQ(batch.source(index), added[index].second) << index;
    }

    // The counts fall because each pass trims what the pass before it left; a dropped datagram is
    // not added again.
    for (std::size_t kept : {3u, 1u, 0u}) {
        batch.keepFirst(kept);
        ASSERT_EQ(batch.size(), kept);
        for (std::size_t index = 0; index < kept; ++index) {
            EXPECT_EQ(Bytes(batch.bytes(index).begin(), batch.bytes(index).end()), added[index].first);
            EXPECT_EQ(batch.source(index), added[index].second);
        }
        // What follows the kept ones starts afresh.
        batch.add(Bytes{9}, second);
        EXPECT_EQ(batch.source(kept), second);
        EXPECT_EQ(Bytes(batch.bytes(kept).begin(), batch.bytes(kept).end()), Bytes{9});
        // Removes the extra datagram so that the next pass starts from the original ones alone.
        batch.keepFirst(kept);
    }
    EXPECT_TRUE(batch.empty());
    // Index 0 of an emptied batch is already out of range and must throw rather than return stale
    // bytes.
    EXPECT_THROW((void)batch.bytes(0), std::out_of_range);
}

}  // namespace
}  // namespace vantely
