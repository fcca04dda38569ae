// Two tunnels, host and controller, started over one in-memory relay as two
// machines would start them: a large transfer arrives byte for byte.

#include <gtest/gtest.h>

#include <cstdint>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {


TEST(TraversalSessionEndToEnd, TwoHundredFiftySixMebibytesCrossTheInMemoryRelayByteForByte) {
    constexpr std::uint64_t total = std::uint64_t(256) << 20;
    TraversalSessionEnds ends;
    auto pair = startTunnelPair(ends, loopbackTraversalConfiguration(), loopbackTraversalConfiguration());
    auto executor = traversalExecutor();

    // No safety timeout of the test loop: a debug build with sanitizers
    // takes its time over 256 MiB; ctest's limit still ends a hang.
    auto receiving = runtime::spawn(executor, receiveDigest(pair->controllerStream, total));
    auto sending = runtime::spawn(executor, sendPattern(pair->hostStream, total));
    Bytes received = awaitOn(executor, receiving.value());
    Bytes sent = awaitOn(executor, sending.value());

    EXPECT_EQ(received, sent);
    EXPECT_EQ(sent.size(), 32u);
}

}  // namespace
}  // namespace vantely::testing
