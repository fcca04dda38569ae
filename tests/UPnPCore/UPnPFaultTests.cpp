/*
 * Checks the mapping between raw error numbers and UPnPErrorCode in both directions, and the fault
 * value that relies on it. A number outside the table maps to no code, so a fault can hold such a
 * number and still report no known code.
 */
#include <gtest/gtest.h>

#include "UPnPCore/UPnPFault.hpp"

namespace vantely {
namespace {

TEST(UPnPErrorCode, KnowsExactlyTheTableCodes) {
    // Several of these sit right beside a listed code: 717 and 719 around 718, 723 before 724, 734
    // after 733. The value -401 shows that the sign counts.
    for (std::int64_t unknown : {0, 400, 403, 500, 700, 710, 717, 719, 723, 734, 799, -401})
        EXPECT_FALSE(upnpErrorCode(unknown)) << unknown;
    struct Case {
        std::int64_t raw;
        UPnPErrorCode code;
        std::string_view description;
    } cases[] = {
        {401, UPnPErrorCode::invalidAction, "Invalid Action"},
        {606, UPnPErrorCode::actionNotAuthorized, "Action not authorized"},
        {709, UPnPErrorCode::noTrafficReceived, "NoTrafficReceived"},
        {713, UPnPErrorCode::specifiedArrayIndexInvalid, "SpecifiedArrayIndexInvalid"},
        {718, UPnPErrorCode::conflictInMappingEntry, "ConflictInMappingEntry"},
        {724, UPnPErrorCode::samePortValuesRequired, "SamePortValuesRequired"},
        {731, UPnPErrorCode::readOnly, "ReadOnly"},
        {733, UPnPErrorCode::inconsistentParameters, "InconsistentParameters"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(upnpErrorCode(c.raw), c.code) << c.raw;
        EXPECT_EQ(rawValue(c.code), c.raw);
        EXPECT_EQ(errorCodeDescription(c.code), c.description) << c.raw;
    }
    const auto& all = allUPnPErrorCodes();
    EXPECT_EQ(all.size(), 34u);
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    // The round trip covers the whole table, including the codes that have no row above.
    for (auto code : all) EXPECT_EQ(upnpErrorCode(rawValue(code)), code);
}

TEST(UPnPFault, DerivesItsKnownCodeAndComparesEveryField) {
    EXPECT_EQ((UPnPFault{718, std::nullopt, std::nullopt}).code(), UPnPErrorCode::conflictInMappingEntry);
    EXPECT_FALSE((UPnPFault{799, std::nullopt, std::nullopt}).code());
    EXPECT_FALSE((UPnPFault{std::nullopt, std::nullopt, std::nullopt}).code());
    // An absent description and an empty one are different values.
    EXPECT_NE((UPnPFault{1, "a", std::nullopt}), (UPnPFault{1, "a", ""}));
}

}  // namespace
}  // namespace vantely
