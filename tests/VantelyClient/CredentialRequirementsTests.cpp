/*
 * Pins which username and password pairs a set of credential requirements accepts, and what makes
 * two sets equal. Acceptance depends on the two byte limits and the text itself, while the
 * optional username hint counts for equality alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "VantelyClient/RemoteCredentialRequirements.hpp"

namespace vantely {
namespace {

// Both limits are inclusive and count UTF-8 bytes, not characters: U+1F600 takes four bytes, so it
// passes a limit of 4 and fails a limit of 3. The username needs at least one byte, whereas an
// empty password passes even with limit 0. A negative limit refuses the pair, even when the
// password is empty. Zero bytes are refused wherever they stand; those rows give std::string an
// explicit length, as the literal would otherwise end at the zero.
TEST(RemoteCredentialRequirements, AcceptsByUTF8LengthAndZeroBytes) {
    struct Row {
        const char* label;
        std::int64_t usernameLimit;
        std::int64_t passwordLimit;
        std::string username;
        std::string password;
        bool accepted;
    };
    const Row rows[] = {
        {"one-byte username, empty password, limits 1 and 0", 1, 0, "a", "", true},
        {"empty username under wide limits", 100, 100, "", "secret", false},
        {"username exactly at its limit", 5, 8, "abcde", "pw", true},
        {"username one byte over its limit", 5, 8, "abcdef", "pw", false},
        {"four-byte character within four bytes", 4, 8, "\U0001F600", "pw", true},
        {"four-byte character over three bytes", 3, 8, "\U0001F600", "pw", false},
        {"two-byte character counts two", 2, 8, "\u00E9", "pw", true},
        {"password exactly at its limit", 8, 4, "ada", "abcd", true},
        {"password one byte over its limit", 8, 4, "ada", "abcde", false},
        {"zero byte in the password within its limit", 8, 10, "ada", std::string("pa\0ss", 5), false},
        {"zero byte in the username within its limit", 10, 8, std::string("a\0da", 4), "pw", false},
        {"negative username limit", -1, 8, "a", "pw", false},
        {"negative password limit with an empty password", 8, -1, "ada", "", false},
        {"both limits 0", 0, 0, "a", "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const RemoteCredentialRequirements requirements{std::nullopt, row.usernameLimit, row.passwordLimit};
        EXPECT_EQ(requirements.accepts(row.username, row.password), row.accepted);
    }
}

// The hint is "bob" yet "ada" is accepted, and an empty username is refused instead of being
// filled in from the hint.
TEST(RemoteCredentialRequirements, UsernameHintPlaysNoPartInAcceptance) {
    const RemoteCredentialRequirements hinted{std::string("bob"), 8, 8};
    EXPECT_TRUE(hinted.accepts("ada", "pw"));
    EXPECT_FALSE(hinted.accepts("", "pw"));
}

TEST(RemoteCredentialRequirements, EqualityComparesEveryField) {
    const RemoteCredentialRequirements base{std::string("ada"), 64, 128};
    EXPECT_EQ(base, (RemoteCredentialRequirements{std::string("ada"), 64, 128}));
    // Each unequal case changes one field and keeps the other two, so leaving a field out of the
    // comparison fails one of these lines.
    EXPECT_NE(base, (RemoteCredentialRequirements{std::nullopt, 64, 128}));
    EXPECT_NE(base, (RemoteCredentialRequirements{std::string("ada"), 65, 128}));
    EXPECT_NE(base, (RemoteCredentialRequirements{std::string("ada"), 64, 127}));
}

}  // namespace
}  // namespace vantely
