/*
 * Compares problemTextKey() with a table holding one expected key for each link problem.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "VantelyLinkUI/LinkProblemText.hpp"

// The text key of each link problem.

namespace vantely {
namespace {

// Two problems share problem.operation, so a key does not always lead back to one problem.
const std::vector<std::pair<LinkProblem, std::string>> problemTextKeys = {
    {LinkProblem::identityUnavailable, "problem.identity"},
    {LinkProblem::remoteAccessUnavailable, "problem.access"},
    {LinkProblem::nativeGuestConsentUnavailable, "problem.guestConsent"},
    {LinkProblem::nativeGuestSystemUnsupported, "native.guest.unsupported"},
    {LinkProblem::machineAccessUnavailable, "problem.machine"},
    {LinkProblem::invalidRuntimeResponse, "problem.operation"},
    {LinkProblem::operationFailed, "problem.operation"},
};

TEST(LinkProblemTextTest, EveryProblemHasItsKey) {
    // A problem added to the enum without a row here fails at the size check, before the loop.
    ASSERT_EQ(problemTextKeys.size(), caseCount<LinkProblem>());
    for (const auto& [problem, key] : problemTextKeys) EXPECT_EQ(problemTextKey(problem), key) << caseName(problem);
}

}  // namespace
}  // namespace vantely
