/*
 * Checks the two ways a background item's status is read: from the service's number and from the
 * name of a case. Numbers outside 0 to 3 become `unknown`, whereas text that names no case gives
 * no value at all, so "unknown" as text is itself a valid status.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "VantelyLinkPlatform/Diagnostics/BackgroundItemStatus.hpp"

namespace vantely {
namespace {

TEST(BackgroundItemStatus, ServiceNumbersBeyondTheFourKnownReadAsUnknown) {
    const struct {
        int status;
        BackgroundItemStatus expected;
    } rows[] = {
        {0, BackgroundItemStatus::notRegistered},
        {1, BackgroundItemStatus::enabled},
        {2, BackgroundItemStatus::requiresApproval},
        {3, BackgroundItemStatus::notFound},
        {4, BackgroundItemStatus::unknown},
        {-1, BackgroundItemStatus::unknown},
        {1000, BackgroundItemStatus::unknown},
    };
    for (const auto& row : rows)
        EXPECT_EQ(backgroundItemStatusFromService(row.status), row.expected) << "status " << row.status;
}

TEST(BackgroundItemStatus, RawValuesAreExactlyTheCaseNames) {
    const struct {
        std::string raw;
        std::optional<BackgroundItemStatus> expected;
    } rows[] = {
        {"notRegistered", BackgroundItemStatus::notRegistered},
        {"enabled", BackgroundItemStatus::enabled},
        {"requiresApproval", BackgroundItemStatus::requiresApproval},
        {"notFound", BackgroundItemStatus::notFound},
        {"unknown", BackgroundItemStatus::unknown},
        {"Enabled", std::nullopt},
        {"NOTFOUND", std::nullopt},
        {"requiresapproval", std::nullopt},
        {"enabled ", std::nullopt},
        {"", std::nullopt},
    };
    // The lookup neither folds case nor trims: "Enabled" and "enabled " both give nothing.
    for (const auto& row : rows) {
        EXPECT_EQ(caseNamed<BackgroundItemStatus>(row.raw), row.expected) << '"' << row.raw << '"';
        // A name that was accepted must also come back unchanged, so text written from a status
        // can be read again.
        if (row.expected) {
            EXPECT_EQ(caseName(*row.expected), row.raw);
        }
    }
}

}  // namespace
}  // namespace vantely
