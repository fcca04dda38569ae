/*
 * Pins down how text becomes a PersistentAccessMode or a NativeScreenSharingStatus, and how the
 * status travels through the JSON codec. Tables of inputs are run through caseNamed, where a miss
 * is an empty optional, and through coding::decode, where a miss is a thrown DecodingError. The
 * same spelling serves both paths, so renaming a raw value breaks the lookup and the coding checks
 * together.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"
#include "VantelyLinkCore/PersistentAccessMode.hpp"

namespace vantely {
namespace {

// An empty mode means the text must be refused.
struct ModeTextRow {
    std::string text;
    std::optional<PersistentAccessMode> mode;
};

TEST(LinkRawTextTest, OnlyAnExactRawValueNamesAMode) {
    // Matching neither folds letter case nor trims: "loginWindow " with its trailing space names
    // nothing.
    const std::vector<ModeTextRow> rows{
        {"afterLogin", PersistentAccessMode::afterLogin},
        {"loginWindow", PersistentAccessMode::loginWindow},
        {"LoginWindow", std::nullopt},
        {"AFTERLOGIN", std::nullopt},
        {"loginWindow ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        // The added quotes keep the empty text and the trailing space visible in a failure
        // message.
        SCOPED_TRACE("\"" + row.text + "\"");
        EXPECT_EQ(caseNamed<PersistentAccessMode>(row.text), row.mode);
    }
}

struct StatusTextRow {
    std::string text;
    std::optional<NativeScreenSharingStatus> status;
};

TEST(LinkRawTextTest, OnlyAnExactRawValueNamesAStatus) {
    const std::vector<StatusTextRow> rows{
        {"unchecked", NativeScreenSharingStatus::unchecked},
        {"notDetected", NativeScreenSharingStatus::notDetected},
        {"unverified", NativeScreenSharingStatus::unverified},
        {"listenerDetected", NativeScreenSharingStatus::listenerDetected},
        {"ListenerDetected", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("\"" + row.text + "\"");
        EXPECT_EQ(caseNamed<NativeScreenSharingStatus>(row.text), row.status);
    }
}

TEST(NativeScreenSharingStatusCodingTest, IsCodedAsItsRawText) {
    const auto json = coding::encode(NativeScreenSharingStatus::listenerDetected);
    // dump() returns JSON text, so the expected string includes the quotation marks.
    EXPECT_EQ(json.dump(), "\"listenerDetected\"");
    EXPECT_EQ(coding::decode<NativeScreenSharingStatus>(json), NativeScreenSharingStatus::listenerDetected);
}

struct StatusDecodingRow {
    std::string label;
    coding::JSON json;
    coding::DecodingErrorKind kind;
};

TEST(NativeScreenSharingStatusCodingTest, RefusesWhatIsNotARawValue) {
    // The kind depends on the JSON type: a string that names no case is dataCorrupted, while a
    // number or object is typeMismatch.
    const std::vector<StatusDecodingRow> rows{
        {"other letter case", "Unchecked", coding::DecodingErrorKind::dataCorrupted},
        {"empty text", "", coding::DecodingErrorKind::dataCorrupted},
        {"a number", 3, coding::DecodingErrorKind::typeMismatch},
        {"an object", coding::JSON::object({{"unchecked", coding::JSON::object()}}),
         coding::DecodingErrorKind::typeMismatch},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        try {
            coding::decode<NativeScreenSharingStatus>(row.json);
            // Reached only when decode returns instead of throwing; the failure is recorded and
            // the loop goes on to the next row.
            ADD_FAILURE() << "decoded";
        } catch (const coding::DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind);
        }
    }
}

}  // namespace
}  // namespace vantely
