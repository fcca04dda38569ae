#include <gtest/gtest.h>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Routes/SourceObservationBudget.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

std::optional<PairingError> admissionFailure(SourceObservationBudget& budget, runtime::ContinuousInstant now) {
    return testing::failureCaseOf<PairingError>([&] { budget.admit(now); });
}

TEST(SourceObservationBudget, AFifthConcurrentConnectionIsRefusedUntilOneEnds) {
    runtime::VirtualClock clock;
    SourceObservationBudget budget;
    for (int i = 0; i < 4; ++i) budget.admit(clock.now());
    EXPECT_EQ(admissionFailure(budget, clock.now()), PairingError::capacity);
    EXPECT_EQ(budget.snapshot().active, 4);
    budget.release();
    EXPECT_EQ(admissionFailure(budget, clock.now()), std::nullopt);
    EXPECT_EQ(budget.snapshot().active, 4);
}

TEST(SourceObservationBudget, TheThirtyThirdAdmissionWithinSixtySecondsIsRefused) {
    runtime::VirtualClock clock;
    SourceObservationBudget budget;
    for (int i = 0; i < 32; ++i) {
        budget.admit(clock.now());
        budget.release();
        clock.advance(1s);
    }
    // The first admission is 32 s old: all 32 are within the window.
    EXPECT_EQ(admissionFailure(budget, clock.now()), PairingError::capacity);
    clock.advance(27s);
    EXPECT_EQ(admissionFailure(budget, clock.now()), PairingError::capacity);
    // At 60 s the first admission no longer counts.
    clock.advance(1s);
    EXPECT_EQ(admissionFailure(budget, clock.now()), std::nullopt);
    EXPECT_EQ(budget.snapshot().attempts.size(), 32u);
}

}  // namespace
}  // namespace vantely
