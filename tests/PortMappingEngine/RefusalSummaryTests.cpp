// The one reason a slot reports when every provider of its chain refused.

#include <gtest/gtest.h>

#include "PortMappingEngine/RefusalSummary.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

// A denied, conflict or only-permanent reason wins by that rank wherever it stands in the chain.
// Position counts only when none of the three occurs; then the last refusal is the answer.
TEST(RefusalSummary, PrefersPermissionThenConflictThenPermanenceElseTheLastReason) {
    using Reason = MappingUnavailability;
    const Reason failed = testing::failedWith("no answer");
    const Reason unsupported{Reason::Unsupported{}};
    const Reason denied{Reason::PermissionDenied{}};
    const Reason conflict{Reason::Conflict{}};
    const Reason permanent{Reason::OnlyPermanentLeases{}};
    const Reason noRouter{Reason::Ineligible{Ineligibility{Ineligibility::NoNetwork{}}}};
    struct Case {
        const char* label;
        std::vector<Reason> refusals;
        Reason summary;
    };
    // An empty chain gives Unsupported. Two rows swap failed and unsupported to show that the
    // later one wins, while {failed, permanent, failed} must give permanent although failed comes
    // last.
    const Case cases[] = {
        {"none", {}, unsupported},
        {"failed, permission denied, conflict", {failed, denied, conflict}, denied},
        {"unsupported, then failed", {unsupported, failed}, failed},
        {"failed, then unsupported", {failed, unsupported}, unsupported},
        {"only permanent leases, then conflict", {permanent, conflict}, conflict},
        {"failed, then only permanent leases, then failed", {failed, permanent, failed}, permanent},
        {"failed, then ineligible", {failed, noRouter}, noRouter},
    };
    for (const Case& c : cases) {
        std::vector<ProviderFailure> failures;
        // Each refusal is filed under the same provider kind, so the rows differ only in their
        // reasons and the order of these.
        for (const auto& refusal : c.refusals) failures.push_back({{ProviderKind::NATPMP{}}, refusal});
        EXPECT_EQ(summarize(failures), c.summary) << c.label;
    }
}

}  // namespace
}  // namespace vantely
