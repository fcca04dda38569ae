/*
 * Checks the value semantics of a credential or session challenge and of the answer to it. The
 * equality tests start from one base value and change a single part at a time, so a comparison
 * that forgets a part makes a specific expectation fail. The response test goes the other way,
 * building each answer through its factory and reading the payload back out of the variant. Two
 * session choices and an ID builder at the top supply the fixed values that the tests share.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Core/UUID.hpp"
#include "VantelyClient/RemoteChallengeResponse.hpp"
#include "VantelyClient/RemoteConnectionChallenge.hpp"

namespace vantely {
namespace {

// The two shared choices differ in both id and kind, so swapping one for the other changes a
// selection in either respect. A row that needs the same id with another kind builds its own
// choice with id 7.
const RemoteSessionChoice challengeShareChoice{7, RemoteSessionChoiceKind::shareCurrentDesktop};
const RemoteSessionChoice challengeVirtualChoice{9, RemoteSessionChoiceKind::createAuthenticatedVirtualDesktop};

// The connection part is the same on each call, so two IDs from here differ by their ordinal
// alone.
RemoteChallengeID challengeTestID(std::uint64_t ordinal) {
    return {RemoteConnectionID{UUID(UUID::Storage{1, 2, 3})}, ordinal};
}

// Order counts in a selection: {7, 9} and {9, 7} hold the same choices but are unequal. The same
// id under another kind is unequal too, so comparing ids alone would not be enough.
TEST(RemoteChallengeKind, EqualWhenCaseAndPayloadMatch) {
    struct Row {
        const char* label;
        RemoteChallengeKind left;
        RemoteChallengeKind right;
        bool equal;
    };
    // Used on both sides of the equal row, and copied with only the hint removed for the unequal
    // one, which keeps the limits 64 and 128 out of that difference.
    const RemoteCredentialRequirements requirements{std::string("ada"), 64, 128};
    const Row rows[] = {
        {"same choices in the same order",
         RemoteChallengeKind::sessionSelection({challengeShareChoice, challengeVirtualChoice}),
         RemoteChallengeKind::sessionSelection({challengeShareChoice, challengeVirtualChoice}), true},
        {"same choices in another order",
         RemoteChallengeKind::sessionSelection({challengeShareChoice, challengeVirtualChoice}),
         RemoteChallengeKind::sessionSelection({challengeVirtualChoice, challengeShareChoice}), false},
        {"one choice fewer", RemoteChallengeKind::sessionSelection({challengeShareChoice, challengeVirtualChoice}),
         RemoteChallengeKind::sessionSelection({challengeShareChoice}), false},
        {"choice of another kind under the same id", RemoteChallengeKind::sessionSelection({challengeShareChoice}),
         RemoteChallengeKind::sessionSelection({{7, RemoteSessionChoiceKind::replaceExistingSession}}), false},
        {"equal requirements", RemoteChallengeKind::accountCredentials(requirements),
         RemoteChallengeKind::accountCredentials(requirements), true},
        {"requirements with another hint", RemoteChallengeKind::accountCredentials(requirements),
         RemoteChallengeKind::accountCredentials({std::nullopt, 64, 128}), false},
        {"credentials against an empty selection", RemoteChallengeKind::accountCredentials(requirements),
         RemoteChallengeKind::sessionSelection({}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(row.left == row.right, row.equal);
    }
}

TEST(RemoteConnectionChallenge, EqualityComparesIDKindAndContext) {
    const RemoteSessionSelectionContext context{std::string("console"), std::string("ada"), true, false};
    const RemoteConnectionChallenge base{challengeTestID(1),
                                         RemoteChallengeKind::sessionSelection({challengeShareChoice}), context};
    // A copy with one flag flipped shows that the comparison reaches into the context and does not
    // stop at whether one is present.
    auto retry = context;
    retry.isRetry = true;

    // Built afresh rather than copied from base, so equality has to come from the contents.
    EXPECT_EQ(base, (RemoteConnectionChallenge{
                        challengeTestID(1), RemoteChallengeKind::sessionSelection({challengeShareChoice}), context}));
    // The remaining cases reuse the parts of base that should match, leaving exactly one
    // difference in each: the ID, the kind, a flag in the context, or the context's presence.
    EXPECT_NE(base, (RemoteConnectionChallenge{challengeTestID(2), base.kind, context}));
    EXPECT_NE(base, (RemoteConnectionChallenge{base.id, RemoteChallengeKind::sessionSelection({challengeVirtualChoice}),
                                               context}));
    EXPECT_NE(base, (RemoteConnectionChallenge{base.id, base.kind, retry}));
    EXPECT_NE(base, (RemoteConnectionChallenge{base.id, base.kind, std::nullopt}));
}

TEST(RemoteChallengeResponse, CasesCarryTheirPayloads) {
    const auto credentials = RemoteChallengeResponse::credentials({"ada", "correct horse"});
    // ASSERT ends the test on the wrong alternative; going on would make the std::get below throw
    // std::bad_variant_access.
    ASSERT_TRUE(std::holds_alternative<RemoteCredentials>(credentials.value));
    EXPECT_EQ(std::get<RemoteCredentials>(credentials.value).username, "ada");
    EXPECT_EQ(std::get<RemoteCredentials>(credentials.value).password, "correct horse");

    const auto choice = RemoteChallengeResponse::sessionChoice(9);
    ASSERT_TRUE(std::holds_alternative<RemoteChallengeResponse::SessionChoice>(choice.value));
    EXPECT_EQ(std::get<RemoteChallengeResponse::SessionChoice>(choice.value).id, 9u);

    EXPECT_TRUE(std::holds_alternative<RemoteChallengeResponse::Cancel>(RemoteChallengeResponse::cancel().value));
}

}  // namespace
}  // namespace vantely
