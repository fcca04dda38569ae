/*
 * Checks that the remote login value types compare, hash, copy and read back by value. Tables of
 * labelled pairs go through expectLoginEqualities, and pairs that differ in one field or one case
 * show which part a comparison missed. Larger values start from a shared base: loginEpisodeWith
 * edits a copy of loginEpisode, and loginSnapshotFrom builds a snapshot from LoginSnapshotParts,
 * whose defaults reuse the same connection and episode. The shared ids and base episode are const,
 * so no test can disturb another.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteLoginAvailability.hpp"
#include "VantelyClient/RemoteLoginCompletion.hpp"
#include "VantelyClient/RemoteLoginEpisode.hpp"
#include "VantelyClient/RemoteLoginEpisodeID.hpp"
#include "VantelyClient/RemoteLoginPolicy.hpp"
#include "VantelyClient/RemoteLoginPrompt.hpp"
#include "VantelyClient/RemoteLoginSnapshot.hpp"

namespace vantely {
namespace {

using Attempt = RemoteLoginEpisode::Attempt;
using Behavior = RemoteLoginPolicy::Behavior;
using Check = RemoteLoginSnapshot::AutomaticCheck;
using Availability = RemoteLoginAvailability;
using Unavailable = RemoteLoginUnavailableReason;
using StopReason = RemoteLoginStopReason;

// The literal must stay a well-formed UUID, since the result of parse is dereferenced straight
// away. This constant also has to stay above loginEpisode: objects at namespace scope are
// initialised in the order they are defined within one source file, and loginEpisode takes the id
// during its own initialisation.
const RemoteConnectionID loginConnectionA{*UUID::parse("11111111-2222-4333-8444-555555555555")};
const RemoteConnectionID loginConnectionB{*UUID::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE")};

template <class T>
struct LoginEqualityRow {
    // Attached to each expectation, because a failure inside the shared loop would otherwise give
    // the helper's line and not the row.
    const char* label;
    T left;
    T right;
    bool equal;
};

/// Both operators, both ways round, so a hand-written != cannot drift.
template <class T>
void expectLoginEqualities(const std::vector<LoginEqualityRow<T>>& rows) {
    for (const auto& row : rows) {
        EXPECT_EQ(row.left == row.right, row.equal) << row.label;
        EXPECT_EQ(row.right == row.left, row.equal) << row.label;
        EXPECT_EQ(row.left != row.right, !row.equal) << row.label;
    }
}

// One of the two fields changes in each unequal row. An operator that looked at the ordinal alone
// would fail on the third row, where connections A and B both carry ordinal 1.
TEST(LoginEpisodeID, EqualWhenConnectionAndOrdinalAre) {
    expectLoginEqualities<RemoteLoginEpisodeID>({
        {"same connection and ordinal", {loginConnectionA, 1}, {loginConnectionA, 1}, true},
        {"same connection, ordinals 1 and 2", {loginConnectionA, 1}, {loginConnectionA, 2}, false},
        {"same ordinal, other connection", {loginConnectionA, 1}, {loginConnectionB, 1}, false},
        {"highest ordinal", {loginConnectionB, UINT64_MAX}, {loginConnectionB, UINT64_MAX}, true},
    });
}

// Pins the exact hash and not just its consistency: the combination starts at 0, takes in the
// connection's UUID and then the ordinal. A specialisation that changed the seed or the order
// would fail here even if equal ids still hashed alike.
TEST(LoginEpisodeID, HashesTheConnectionFirstThenTheOrdinal) {
    const RemoteLoginEpisodeID id{loginConnectionA, 7};
    const auto expected =
        hashCombine(hashCombine(0, std::hash<UUID>{}(loginConnectionA.rawValue)), std::hash<std::uint64_t>{}(7));
    EXPECT_EQ(std::hash<RemoteLoginEpisodeID>{}(id), expected);
    // Four entries with {A, 1} repeated leave three. The set drops the duplicate only if equal ids
    // hash alike and also compare equal.
    const std::unordered_set<RemoteLoginEpisodeID> ids{
        {loginConnectionA, 1}, {loginConnectionA, 1}, {loginConnectionA, 2}, {loginConnectionB, 1}};
    EXPECT_EQ(ids.size(), 3u);
}

// An attempt is a case plus, for stopped, a reason. The fourth row pairs a stop for the first
// listed reason with notAttempted: a comparison that read a default-valued reason and ignored the
// case would call those equal, though it would still pass the third row.
TEST(LoginEpisodeAttempt, EqualWhenCaseAndReasonAre) {
    expectLoginEqualities<Attempt>({
        {"stopped timedOut twice", Attempt::stopped(StopReason::timedOut), Attempt::stopped(StopReason::timedOut),
         true},
        {"stopped timedOut, stopped cancelled", Attempt::stopped(StopReason::timedOut),
         Attempt::stopped(StopReason::cancelled), false},
        {"stopped timedOut, notAttempted", Attempt::stopped(StopReason::timedOut), Attempt::notAttempted(), false},
        {"stopped with the first reason, notAttempted", Attempt::stopped(StopReason::manualInput),
         Attempt::notAttempted(), false},
        {"running twice", Attempt::running(), Attempt::running(), true},
        {"running, submitted", Attempt::running(), Attempt::submitted(), false},
    });
}

const RemoteLoginEpisode loginEpisode{
    {loginConnectionA, 1}, RemoteLoginEpisode::Timing::onConnection, Attempt::notAttempted(), true};

// Returns a changed copy of the base, so a row names just the field it alters. An empty change
// yields an equal but separate object, which the first row of the episode table uses.
RemoteLoginEpisode loginEpisodeWith(const std::function<void(RemoteLoginEpisode&)>& change) {
    auto episode = loginEpisode;
    change(episode);
    return episode;
}

TEST(LoginEpisode, EqualWhenEveryFieldIs) {
    expectLoginEqualities<RemoteLoginEpisode>({
        {"same fields", loginEpisode, loginEpisodeWith([](auto&) {}), true},
        {"only canRequestUnlock differs", loginEpisode,
         loginEpisodeWith([](auto& episode) { episode.canRequestUnlock = false; }), false},
        {"only the timing differs", loginEpisode,
         loginEpisodeWith([](auto& episode) { episode.timing = RemoteLoginEpisode::Timing::duringSession; }), false},
        {"only the attempt differs", loginEpisode,
         loginEpisodeWith([](auto& episode) { episode.attempt = Attempt::running(); }), false},
        {"only the ordinal differs", loginEpisode, loginEpisodeWith([](auto& episode) { episode.id.ordinal = 2; }),
         false},
    });
}

TEST(LoginPromptAndCompletion, EqualWhenBothFieldsAre) {
    using Kind = RemoteLoginPrompt::Kind;
    expectLoginEqualities<RemoteLoginPrompt>({
        {"same prompt", {{loginConnectionA, 1}, Kind::unlock}, {{loginConnectionA, 1}, Kind::unlock}, true},
        {"other kind",
         {{loginConnectionA, 1}, Kind::unlock},
         {{loginConnectionA, 1}, Kind::offerAutomaticUnlock},
         false},
        {"other episode", {{loginConnectionA, 1}, Kind::unlock}, {{loginConnectionB, 1}, Kind::unlock}, false},
    });
    using Source = RemoteLoginCompletion::Source;
    // The id differs by ordinal here, 3 against 4, where the prompt table changes the connection,
    // so the two tables together reach both halves of the nested id.
    expectLoginEqualities<RemoteLoginCompletion>({
        {"same completion", {{loginConnectionA, 3}, Source::external}, {{loginConnectionA, 3}, Source::external}, true},
        {"other source",
         {{loginConnectionA, 3}, Source::credentialSubmission},
         {{loginConnectionA, 3}, Source::manualInteraction},
         false},
        {"other episode", {{loginConnectionA, 3}, Source::external}, {{loginConnectionA, 4}, Source::external}, false},
    });
}

TEST(LoginPolicy, ComparesEveryFieldAndCopiesIndependently) {
    // The braces are positional: monitoring, initial lock, subsequent locks, suggestion. Each
    // unequal row below changes one position and repeats the other three.
    const RemoteLoginPolicy chosen{true, Behavior::requestConfirmation, Behavior::automatic, true};
    expectLoginEqualities<RemoteLoginPolicy>({
        {"same policy", chosen, {true, Behavior::requestConfirmation, Behavior::automatic, true}, true},
        {"monitoring differs", chosen, {false, Behavior::requestConfirmation, Behavior::automatic, true}, false},
        {"initial lock differs", chosen, {true, Behavior::automatic, Behavior::automatic, true}, false},
        {"subsequent locks differ", chosen, {true, Behavior::requestConfirmation, Behavior::observe, true}, false},
        {"suggestion differs", chosen, {true, Behavior::requestConfirmation, Behavior::automatic, false}, false},
        {"disabled is monitoring off, observe twice, no suggestion",
         RemoteLoginPolicy::disabled,
         {false, Behavior::observe, Behavior::observe, false},
         true},
    });
    // If policies shared storage, the write to the copy would show up in chosen, which has to stay
    // automatic, and the two would still compare equal.
    auto copy = chosen;
    copy.subsequentLocks = Behavior::observe;
    EXPECT_EQ(chosen.subsequentLocks, Behavior::automatic);
    EXPECT_NE(copy, chosen);
}

/// A snapshot's fields, with defaults a row changes by name.
struct LoginSnapshotParts {
    std::optional<RemoteConnectionID> connectionID = loginConnectionA;
    RemoteLoginSnapshot::Phase phase = RemoteLoginSnapshot::Phase::locked;
    std::optional<RemoteLoginEpisode> episode = loginEpisode;
    std::optional<RemoteLoginPrompt> prompt = RemoteLoginPrompt{{loginConnectionA, 1}, RemoteLoginPrompt::Kind::unlock};
    std::optional<RemoteLoginCompletion> completion =
        RemoteLoginCompletion{{loginConnectionA, 1}, RemoteLoginCompletion::Source::external};
    Availability availability = Availability::unavailable(Unavailable::notReady);
    RemoteLoginSnapshot::Screen screen = RemoteLoginSnapshot::Screen::lockScreen;
    std::optional<Check> automaticCheck = std::nullopt;
};

RemoteLoginSnapshot loginSnapshotFrom(const LoginSnapshotParts& parts) {
    return {parts.connectionID, parts.phase,        parts.episode, parts.prompt,
            parts.completion,   parts.availability, parts.screen,  parts.automaticCheck};
}

// Four fields get values unlike the defaults and four keep them, so both ways of filling the parts
// are read back.
TEST(LoginSnapshot, ReadsBackWhatItWasBuiltWith) {
    const auto snapshot = loginSnapshotFrom({.phase = RemoteLoginSnapshot::Phase::unlocking,
                                             .availability = Availability::available(),
                                             .screen = RemoteLoginSnapshot::Screen::emptyPasswordField,
                                             .automaticCheck = Check::stopped(StopReason::focusUnconfirmed)});
    EXPECT_EQ(snapshot.connectionID(), loginConnectionA);
    EXPECT_EQ(snapshot.phase(), RemoteLoginSnapshot::Phase::unlocking);
    EXPECT_EQ(snapshot.screen(), RemoteLoginSnapshot::Screen::emptyPasswordField);
    EXPECT_EQ(snapshot.episode(), loginEpisode);
    // The extra parentheses keep the commas inside the braces from being read as separators
    // between macro arguments.
    EXPECT_EQ(snapshot.prompt(), (RemoteLoginPrompt{{loginConnectionA, 1}, RemoteLoginPrompt::Kind::unlock}));
    EXPECT_EQ(snapshot.completion(),
              (RemoteLoginCompletion{{loginConnectionA, 1}, RemoteLoginCompletion::Source::external}));
    EXPECT_EQ(snapshot.availability(), Availability::available());
    EXPECT_EQ(snapshot.automaticCheck(), Check::stopped(StopReason::focusUnconfirmed));
}

TEST(LoginSnapshot, EqualWhenEveryFieldIs) {
    const auto base = loginSnapshotFrom({});
    // Only the episode moves to ordinal 2; the prompt and completion in that row still name
    // ordinal 1, so nothing else can explain the difference.
    auto secondEpisode = loginEpisode;
    secondEpisode.id.ordinal = 2;
    // A missing optional must differ from a present one, and two missing ones must be equal, as
    // the row with no connection on both sides shows. The last row keeps notReady on both sides
    // and changes just the check's case, from waiting to unavailable.
    expectLoginEqualities<RemoteLoginSnapshot>({
        {"same fields", base, loginSnapshotFrom({}), true},
        {"no check, checking", base, loginSnapshotFrom({.automaticCheck = Check::checking()}), false},
        {"episode ordinals 1 and 2", base, loginSnapshotFrom({.episode = secondEpisode}), false},
        {"no episode", base, loginSnapshotFrom({.episode = std::nullopt}), false},
        {"no connection", base, loginSnapshotFrom({.connectionID = std::nullopt}), false},
        {"no connection on both sides", loginSnapshotFrom({.connectionID = std::nullopt}),
         loginSnapshotFrom({.connectionID = std::nullopt}), true},
        {"other phase", base, loginSnapshotFrom({.phase = RemoteLoginSnapshot::Phase::observing}), false},
        {"other screen", base, loginSnapshotFrom({.screen = RemoteLoginSnapshot::Screen::desktop}), false},
        {"no prompt", base, loginSnapshotFrom({.prompt = std::nullopt}), false},
        {"no completion", base, loginSnapshotFrom({.completion = std::nullopt}), false},
        {"available", base, loginSnapshotFrom({.availability = Availability::available()}), false},
        {"checks waiting and unavailable for the same reason",
         loginSnapshotFrom({.automaticCheck = Check::waiting(Unavailable::notReady)}),
         loginSnapshotFrom({.automaticCheck = Check::unavailable(Unavailable::notReady)}), false},
    });
}

// waiting and unavailable both carry an unavailability reason, so the first row would come out
// equal if only reasons were compared, and the second if only cases were.
TEST(LoginAutomaticCheck, EqualWhenCaseAndReasonAre) {
    expectLoginEqualities<Check>({
        {"waiting, unavailable, both notReady", Check::waiting(Unavailable::notReady),
         Check::unavailable(Unavailable::notReady), false},
        {"waiting for two reasons", Check::waiting(Unavailable::notReady), Check::waiting(Unavailable::disabled),
         false},
        {"stopped timedOut twice", Check::stopped(StopReason::timedOut), Check::stopped(StopReason::timedOut), true},
        {"stopped timedOut, stopped cancelled", Check::stopped(StopReason::timedOut),
         Check::stopped(StopReason::cancelled), false},
        {"checking twice", Check::checking(), Check::checking(), true},
    });
}

// Comparing just whether login is available would make disabled equal to inactive, which the first
// row rules out; the last row covers the case that has no reason to compare.
TEST(LoginAvailability, EqualWhenBothAvailableOrUnavailableForOneReason) {
    expectLoginEqualities<Availability>({
        {"disabled, inactive", Availability::unavailable(Unavailable::disabled),
         Availability::unavailable(Unavailable::inactive), false},
        {"disabled, available", Availability::unavailable(Unavailable::disabled), Availability::available(), false},
        {"mediaUnavailable twice", Availability::unavailable(Unavailable::mediaUnavailable),
         Availability::unavailable(Unavailable::mediaUnavailable), true},
        {"available twice", Availability::available(), Availability::available(), true},
    });
}

}  // namespace
}  // namespace vantely
