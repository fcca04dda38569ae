/*
 * Exercises a record of one optional owner bundle and a list of joined bundles, purely as a value
 * without a coordinator or a service. Each change takes a record and returns a new one, and
 * results are compared in encoded form, so the order of the joined list counts as well as its
 * content. The fixture supplies three groups of different length and shortened copies of two of
 * them, which stand for older states. The later tests cover the limit on joined groups, the exact
 * JSON form and the verification done on loading, where a signature that fails and data that
 * cannot be decoded are separate errors.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Pairing/PairingGroupsRecord.hpp"
#include "tests/VantelyAccessClient/Pairing/PairingKeychainTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

using Record = PairingGroupsRecord;

// Keeps the order of the bundles, which lets a test ask which group is last.
std::vector<UUID> groupsOf(const std::vector<GroupBundle>& bundles) {
    std::vector<UUID> groups;
    for (const auto& bundle : bundles) groups.push_back(groupOf(bundle));
    return groups;
}

class PairingGroupsRecordTest : public ::testing::Test {
protected:
    // Three unrelated groups with three, two and one changes.
    GroupBuilder first = groupWithChanges(3);
    GroupBuilder second = groupWithChanges(2);
    GroupBuilder third = groupWithChanges(1);
    // The same group cut back to its first change: one change against the three in `first`, so
    // saving it over `first` would go back.
    GroupBundle firstOlder = firstChanges(first.bundle, 1);
    GroupBundle secondOlder = firstChanges(second.bundle, 1);
};

TEST_F(PairingGroupsRecordTest, SavesAndReplacementsKeepOneBundlePerGroupAndNeverGoBack) {
    struct Case {
        const char* label;
        Record stored;
        std::function<Record(const Record&)> change;
        // When this is set the change must fail, and `owner` and `joined` are not looked at.
        std::optional<PairingError> error;
        std::optional<GroupBundle> owner = std::nullopt;
        std::vector<GroupBundle> joined = {};
    };
    // The bundle is captured by value, so each stored function carries its own copy and can run
    // later in the loop.
    auto save = [](const GroupBundle& bundle, bool asOwner) {
        return [=](const Record& record) { return record.savingGroup(bundle, asOwner); };
    };
    auto replace = [](const GroupBundle& bundle) {
        return [=](const Record& record) { return record.replacingOwner(bundle); };
    };
    // Within one group a bundle may be replaced by an equal or longer one, never by a shorter one.
    // For example, take owner `first` and joined `secondOlder`, `third`. Replacing the owner with
    // `second` removes `secondOlder`, since its one change is older than the two in `second`, and
    // then appends `first`, which gives `third`, `first`. The owner's group may also stand in the
    // joined list, and those entries are dropped before the old owner is appended, so it is not
    // kept twice.
    const Case cases[] = {
        {"the first owner", {}, save(first.bundle, true), std::nullopt, first.bundle, {}},
        {"a newer owner", {firstOlder, {second.bundle}}, save(first.bundle, true), std::nullopt, first.bundle,
         {second.bundle}},
        {"the same owner again", {first.bundle, {}}, save(first.bundle, true), std::nullopt, first.bundle, {}},
        {"an older owner", {first.bundle, {}}, save(firstOlder, true), PairingError::conflict},
        {"an owner of another group", {first.bundle, {}}, save(second.bundle, true), PairingError::conflict},
        {"a first joined group", {first.bundle, {}}, save(second.bundle, false), std::nullopt, first.bundle,
         {second.bundle}},
        {"a newer joined bundle moves to the end", {std::nullopt, {secondOlder, third.bundle}},
         save(second.bundle, false), std::nullopt, std::nullopt, {third.bundle, second.bundle}},
        {"an older joined bundle", {std::nullopt, {second.bundle}}, save(secondOlder, false), PairingError::conflict},
        {"a joined bundle of a group stored twice replaces both", {std::nullopt, {secondOlder, third.bundle, secondOlder}},
         save(second.bundle, false), std::nullopt, std::nullopt, {third.bundle, second.bundle}},
        {"a joined bundle may be of the owner's group", {first.bundle, {}}, save(firstOlder, false), std::nullopt,
         first.bundle, {firstOlder}},
        {"replacing with another group moves the owner to the end of the joined list",
         {first.bundle, {third.bundle}}, replace(second.bundle), std::nullopt, second.bundle,
         {third.bundle, first.bundle}},
        {"replacing takes the new group out of the joined list", {first.bundle, {secondOlder, third.bundle}},
         replace(second.bundle), std::nullopt, second.bundle, {third.bundle, first.bundle}},
        {"replacing drops the old owner's joined bundles before keeping it", {first.bundle, {firstOlder}},
         replace(second.bundle), std::nullopt, second.bundle, {first.bundle}},
        {"replacing with a newer bundle of the owner's group", {firstOlder, {}}, replace(first.bundle), std::nullopt,
         first.bundle, {}},
        {"replacing with an older bundle of the owner's group", {first.bundle, {}}, replace(firstOlder),
         PairingError::conflict},
        {"replacing with an older bundle of a joined group", {first.bundle, {second.bundle}}, replace(secondOlder),
         PairingError::conflict},
        {"replacing without an owner", {std::nullopt, {secondOlder}}, replace(second.bundle), std::nullopt,
         second.bundle, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.error) {
            // Only the error is checked, since a failed change returns no record.
            EXPECT_EQ(failureCaseOf<PairingError>([&] { c.change(c.stored); }), c.error);
            continue;
        }
        auto changed = c.change(c.stored);
        EXPECT_EQ(changed.owner.has_value(), c.owner.has_value());
        if (changed.owner && c.owner) {
            // Compares the owner by itself first, so a wrong owner is told apart from a wrong
            // joined list. The encoded comparison below covers both.
            EXPECT_EQ(PairingCrypto::digest(*changed.owner), PairingCrypto::digest(*c.owner));
        }
        EXPECT_EQ(changed.encoded(), (Record{c.owner, c.joined}.encoded()));
    }
}

TEST_F(PairingGroupsRecordTest, AtMostThirtyTwoGroupsAreJoined) {
    Record full{first.bundle, {}};
    // Each call makes a new group with a genesis and no changes, so the list holds 32 different
    // groups.
    for (std::size_t i = 0; i < Record::maximumJoined; ++i) full.joined.push_back(groupWithChanges(0).bundle);
    auto thirtySecond = full.joined.back();

    // The group is new to the list and would be the thirty-third.
    EXPECT_EQ(failureCaseOf<PairingError>([&] { full.savingGroup(second.bundle, false); }), PairingError::capacity);
    EXPECT_EQ(failureCaseOf<PairingError>([&] { full.replacingOwner(second.bundle); }), PairingError::capacity)
        << "the old owner has no room among the joined groups";
    // A group already joined is replaced in its place, which frees a place for it.
    EXPECT_EQ(full.savingGroup(thirtySecond, false).joined.size(), Record::maximumJoined);

    Record room = full;
    // With 31 joined there is one free place. Both checks below start from this record, because a
    // change returns a new record and leaves `room` as it is.
    room.joined.pop_back();
    EXPECT_EQ(room.savingGroup(second.bundle, false).joined.size(), Record::maximumJoined);
    // The old owner takes the last free place, at the end of the list.
    EXPECT_EQ(groupsOf(room.replacingOwner(second.bundle).joined).back(), first.groupID());
}

TEST_F(PairingGroupsRecordTest, IsCanonicalJSONWithoutAnAbsentOwner) {
    auto encodedWithoutOwner = Record{std::nullopt, {second.bundle}}.encoded();
    auto withoutOwner = textOf(encodedWithoutOwner);
    EXPECT_TRUE(withoutOwner.starts_with("{\"joined\":[")) << withoutOwner;
    // An absent owner leaves its key out and is not written as null, although a load accepts null
    // too.
    EXPECT_EQ(withoutOwner.find("\"owner\""), std::string_view::npos);
    auto withOwner = Record{first.bundle, {}}.encoded();
    auto text = textOf(withOwner);
    EXPECT_TRUE(text.starts_with("{\"joined\":[],\"owner\":{")) << "keys in sorted order";
    EXPECT_EQ(text, coding::canonicalJSON(Record{first.bundle, {}}));
}

TEST_F(PairingGroupsRecordTest, ALoadVerifiesEveryStoredBundle) {
    struct Case {
        const char* label;
        std::string data;
        /// What a load returns, unless it fails with `error` or with the decoder's error.
        Record loaded;
        std::optional<PairingError> error = std::nullopt;
        bool decodingError = false;
    };
    // Encoding does not verify signatures, which is what lets the tampered bundles below reach the
    // load as well-formed data.
    auto json = [](const Record& record) { return std::string(textOf(record.encoded())); };
    // An owner that is null or missing and unknown keys are accepted, but the joined list must be
    // present. One joined bundle that does not verify fails the whole load, even beside valid
    // ones, so no partial record is returned.
    const Case cases[] = {
        {"owner and joined", json({first.bundle, {second.bundle}}), {first.bundle, {second.bundle}}},
        {"a null owner", "{\"joined\":[],\"owner\":null}", {}},
        {"unknown keys", "{\"joined\":[],\"later\":1}", {}},
        {"an owner that does not verify", json({tampered(first.bundle), {}}), {}, PairingError::invalidSignature},
        {"a joined bundle that does not verify", json({first.bundle, {second.bundle, tampered(third.bundle)}}), {},
         PairingError::invalidSignature},
        {"no joined list", "{\"owner\":null}", {}, std::nullopt, true},
        {"not JSON", "{\"joined\":[", {}, std::nullopt, true},
        {"a bundle that is no bundle", "{\"joined\":[{}]}", {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto load = [&] { return Record::decodeVerified(viewOf(c.data)); };
        // Broken structure raises the decoder's own error and a bad signature raises a pairing
        // error, so each is expected by its own type.
        if (c.decodingError) {
            EXPECT_THROW(load(), coding::DecodingError);
        } else if (c.error) {
            EXPECT_EQ(failureCaseOf<PairingError>(load), c.error);
        } else {
            EXPECT_EQ(load().encoded(), c.loaded.encoded());
        }
    }
}

}  // namespace
}  // namespace vantely::testing
