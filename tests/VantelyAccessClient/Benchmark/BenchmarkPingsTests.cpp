// The ping bookkeeping of one test: sequence numbers, its two limits, the
// answers it refuses and the round-trip times on a virtual clock.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPings.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

class BenchmarkPingsTest : public ::testing::Test {
protected:
    // Gives the error that an answer is refused with, so that a test can compare it and then go on
    // using the same pings.
    std::optional<NetworkBenchmarkError> pongFailure(std::uint64_t sequence) {
        return testing::failureCaseOf<NetworkBenchmarkError>([&] { pings.received(sequence); });
    }

    // Must stay declared before the pings, which take their clock from it when the fixture is
    // built.
    runtime::VirtualClock virtualClock;
    BenchmarkPings pings{virtualClock.clock()};
};

TEST_F(BenchmarkPingsTest, HandsOutFromOneAndMeasuresInMilliseconds) {
    EXPECT_EQ(pings.sent(), 1u);
    virtualClock.advance(1500us);
    EXPECT_EQ(pings.sent(), 2u);
    virtualClock.advance(2ms);
    // Both answers arrive at 3.5 ms. The first ping left at 0 and the second at 1.5 ms, which
    // gives 3.5 and 2.0.
    pings.received(1);
    pings.received(2);
    EXPECT_EQ(pings.samples(), (std::vector<double>{3.5, 2.0}));
}

TEST_F(BenchmarkPingsTest, HoldsAtMostThirtyTwoUnanswered) {
    for (std::uint64_t expected = 1; expected <= 32; ++expected) ASSERT_EQ(pings.sent(), expected);
    EXPECT_EQ(pings.sent(), std::nullopt);
    // One answer frees one place. The refused call used up no number, so the next is 33.
    pings.received(5);
    EXPECT_EQ(pings.sent(), 33u);
}

TEST_F(BenchmarkPingsTest, HandsOutNoMoreThanTwoHundredFiftySixInAll) {
    for (std::uint64_t sequence = 1; sequence <= 256; ++sequence) {
        ASSERT_EQ(pings.sent(), sequence);
        // Answering at once leaves at most one ping open, so only the total limit can end the
        // loop.
        pings.received(sequence);
    }
    EXPECT_EQ(pings.sent(), std::nullopt);
    EXPECT_EQ(pings.samples().size(), 256u);
}

struct BenchmarkRefusedPong {
    const char* name;
    std::uint64_t sequence;
};

// The fixture already derives from Test, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class BenchmarkRefusedPongs : public BenchmarkPingsTest, public ::testing::WithParamInterface<BenchmarkRefusedPong> {};

TEST_P(BenchmarkRefusedPongs, AreProtocolViolationsThatChangeNothing) {
    ASSERT_EQ(pings.sent(), 1u);
    ASSERT_EQ(pings.sent(), 2u);
    pings.received(2);
    EXPECT_EQ(pongFailure(GetParam().sequence), NetworkBenchmarkError::protocolViolation);
    EXPECT_EQ(pings.samples().size(), 1u);
    // Ping 1 can still be answered and the next number is 3, so the refusal removed no open ping
    // and used up no number.
    pings.received(1);
    EXPECT_EQ(pings.sent(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Pongs, BenchmarkRefusedPongs,
                         ::testing::Values(BenchmarkRefusedPong{"zero", 0}, BenchmarkRefusedPong{"neverHandedOut", 3},
                                           BenchmarkRefusedPong{"alreadyAnswered", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely
