// The latest instant a router can still hold a journaled side effect.

#include <gtest/gtest.h>

#include "PortMappingEngine/JournalExpiryBound.hpp"
#include "PortMappingEngine/MappingCoordinatorTimings.hpp"
#include "tests/PortMappingEngine/CoordinatorTesting.hpp"

namespace vantely {
namespace {

// Runs computedExpiryBound() over a table of journal records and compares each result with a date
// worked out by hand. A row sets the ownership, the requested and granted lifetimes and a stored
// bound on a common leftover record. The expected date is either the last update plus a number of
// seconds or the stored bound itself.
TEST(ExpiryBound, ComesFromTheStoredBoundOrTheGrantByOwnership) {
    // The half second shows that the bound is added to the exact time of the update, without
    // rounding.
    const JournalDate updatedAt{800'000'000.5};
    const double margin = mappingTimings::expiryBoundMarginSeconds;
    const ProviderOwnership system{ProviderOwnership::SystemDNSSD{}};
    const ProviderOwnership upnp{ProviderOwnership::UPnPPortMapping{{"uuid:gw", "/ctl", "urn:wan"}, 40001, "m"}};
    const ProviderOwnership natPMP{ProviderOwnership::NATPMP{}};
    const ProviderOwnership pcp = ProviderOwnership::pcp(PCPVersion::v2, PCPNonce::random());
    const ProviderOwnership pinhole{ProviderOwnership::UPnPPinhole{{"uuid:gw", "/ctl", "urn:fw"}, 7}};
    struct Case {
        const char* label;
        ProviderOwnership ownership;
        std::uint32_t requestedLifetime;
        std::optional<std::uint32_t> grantedLifetime;
        std::optional<JournalDate> storedBound;
        // Empty means that the stored bound is expected as it is, which is no bound at all when
        // the row stores none.
        std::optional<double> secondsAfterUpdate;
    };
    // System grants add half their lifetime, kept between 30 and 1800 s: 40 gives 40 + 30, 4000
    // gives 4000 + 1800. The others count the lifetime twice, UPnP taking the larger of asked and
    // granted. The literals 7260 (3600 + 3600 + 60) and 3660 (1800 + 1800 + 60) pin the margin to
    // 60 s.
    const Case cases[] = {
        {"system, 61 s: half raised to 30", system, 1800, 61, std::nullopt, 61 + 30 + margin},
        {"system, 40 s", system, 1800, 40, std::nullopt, 40 + 30 + margin},
        {"system, 4000 s: half lowered to 1800", system, 1800, 4000, std::nullopt, 4000 + 1800 + margin},
        {"system, 7200 s", system, 1800, 7200, std::nullopt, 7200 + 1800 + margin},
        {"system, 1001 s: half rounded down", system, 1800, 1001, std::nullopt, 1001 + 500 + margin},
        {"UPnP asked 3600 s, granted 600 s", upnp, 3600, 600, std::nullopt, 7260},
        {"UPnP asked 600 s, granted 3600 s", upnp, 600, 3600, std::nullopt, 3600 + 3600 + margin},
        {"PCP, 1800 s", pcp, 1800, 1800, std::nullopt, 3660},
        {"NAT-PMP, 120 s", natPMP, 1800, 120, std::nullopt, 120 + 120 + margin},
        {"pinhole, 300 s", pinhole, 1800, 300, std::nullopt, 300 + 300 + margin},
        {"a stored bound wins over the grant", system, 1800, 4000, JournalDate{5}, std::nullopt},
        {"no grant", pcp, 1800, std::nullopt, std::nullopt, std::nullopt},
        {"a grant of lifetime 0", upnp, 3600, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        auto record = testing::leftoverRecord(testing::operationNumbered(1), JournalRecord::State::installed);
        record.ownership = c.ownership;
        record.requestedLifetime = c.requestedLifetime;
        // leftoverRecord() fills in a grant for an installed record, so it is cleared for the rows
        // that have none.
        record.granted.reset();
        if (c.grantedLifetime) record.granted = JournalRecord::Granted{40001, *c.grantedLifetime};
        record.expiryBound = c.storedBound;
        record.updatedAt = updatedAt;
        std::optional<JournalDate> expected = c.storedBound;
        if (c.secondsAfterUpdate) expected = updatedAt.advanced(*c.secondsAfterUpdate);
        EXPECT_EQ(computedExpiryBound(record), expected) << c.label;
    }
}

}  // namespace
}  // namespace vantely
