/*
 * Checks how WorkerPolicyPersistence picks one policy out of two stores, the enrollment store that
 * it only reads and the high-water store that it writes. Both are in-memory PolicyStore objects
 * whose callbacks log each write, so a test can compare the outcome and also see that a refused
 * save wrote nothing. A table of cases runs load or save on one policy object, with fresh store
 * contents each time. A second test goes through the view handed to the authority, where joined
 * groups are neither listed nor accepted.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Gateway/WorkerPolicyPersistence.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely::testing {
namespace {

namespace asio = runtime::asio;

/// One of the worker's stores: an owner and joined bundles, every write counted.
struct PolicyStore {
    std::optional<GroupBundle> owner;
    std::vector<GroupBundle> joined;
    std::vector<std::string> writes;

    // The callbacks keep a pointer to this store, so it must stay at its address while they are in
    // use. Assigning new contents to it is fine, and they see those contents on their next call.
    PairingPersistence persistence() {
        auto store = [this](const char* write, bool asOwner) {
            return [this, write, asOwner](GroupBundle bundle) -> asio::awaitable<void> {
                writes.push_back(write);
                if (asOwner) {
                    owner = std::move(bundle);
                    co_return;
                }
                // Keeps at most one joined bundle per group: a bundle of a known group takes the
                // old one's place in the list, and a new group goes to the end.
                auto sameGroup = std::find_if(joined.begin(), joined.end(), [&](const GroupBundle& stored) {
                    return stored.genesis.payload.groupID == bundle.genesis.payload.groupID;
                });
                if (sameGroup == joined.end())
                    joined.push_back(std::move(bundle));
                else
                    *sameGroup = std::move(bundle);
            };
        };
        // saveOwner and replaceOwner both overwrite the owner; only the name they log differs,
        // which tells a test which of the two was called.
        return PairingPersistence([this]() -> asio::awaitable<std::optional<GroupBundle>> { co_return owner; },
                                  store("saveOwner", true),
                                  [this]() -> asio::awaitable<std::vector<GroupBundle>> { co_return joined; },
                                  store("saveJoined", false), store("replaceOwner", true));
    }
};

// Bundles are compared by digest. An absent bundle gives nullopt, so "no policy" equals only "no
// policy".
std::optional<Bytes> digestOf(const std::optional<GroupBundle>& bundle) {
    return bundle ? std::optional<Bytes>(PairingCrypto::digest(*bundle)) : std::nullopt;
}

std::vector<Bytes> digestsOf(const std::vector<GroupBundle>& bundles) {
    std::vector<Bytes> digests;
    for (const auto& bundle : bundles) digests.push_back(PairingCrypto::digest(bundle));
    return digests;
}

class WorkerPolicyPersistenceTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    // Declared before policy, whose initializer takes callbacks that point into both stores; the
    // order also lets the stores outlive it.
    PolicyStore enrollment, highWater;
    std::shared_ptr<WorkerPolicyPersistence> policy =
        WorkerPolicyPersistence::create(loop.executor(), enrollment.persistence(), highWater.persistence());
};

TEST_F(WorkerPolicyPersistenceTest, LoadsTheNewestPolicyOfTheEnrolledGroupAndSavesOnlyWhatExtendsIt) {
    // One group with two histories that part after their fourth change.
    GroupBuilder common = groupWithChanges(4), parted = common;
    auto phone = TestDevice::make("Phone", PairingDevice::Kind::iPhone);
    common.append(common.administrator, common.admission(phone.device));
    parted.append(parted.administrator, parted.admission(TestDevice::make("Tablet", PairingDevice::Kind::iPad).device));
    // Copied before the revocation is appended below, so six is five plus one change. five and
    // forkedFive are equally long and share four changes, but the fifth admits a different device
    // in each.
    const GroupBundle five = common.bundle, forkedFive = parted.bundle;
    common.append(common.administrator, PolicyMutation::Revoke{phone.device.id});
    const GroupBundle six = common.bundle, three = firstChanges(five, 3), four = firstChanges(five, 4);
    const GroupBundle oldGroup = groupWithChanges(3).bundle, newGroup = groupWithChanges(3).bundle;
    const GroupBundle newTwo = firstChanges(newGroup, 2);

    struct Case {
        const char* label;
        std::optional<GroupBundle> enrolled, highWaterOwner;
        std::vector<GroupBundle> highWaterJoined;
        /// A save of this bundle; a load when there is none.
        std::optional<GroupBundle> saved;
        std::optional<PairingError> error;
        /// What the load returns, or the high-water owner after the save.
        std::optional<GroupBundle> result = std::nullopt;
        /// The high-water joined bundles after the save.
        std::vector<GroupBundle> joinedAfter = {};
    };
    // The longer history wins only if it begins with the shorter one: 3 enrolled changes against 5
    // that extend them load 5, but forkedFive against six is a conflict although six is longer. A
    // save is measured against that winner, not against the enrolled bundle: with 3 enrolled and 5
    // in high water, saving 4 is refused even though it extends the 3. When the enrolled group
    // differs from the high-water owner's, the old owner does not count, and the first save moves
    // it to the joined bundles.
    const Case cases[] = {
        {"nothing enrolled: no policy, whatever the high-water store holds", std::nullopt, five, {}, std::nullopt,
         std::nullopt, std::nullopt},
        {"nothing enrolled: a save is written unchecked", std::nullopt, std::nullopt, {}, three, std::nullopt, three},
        {"enrolled 3 changes, high water 5 that extend them", three, five, {}, std::nullopt, std::nullopt, five},
        {"enrolled 6 changes that extend high water 5", six, five, {}, std::nullopt, std::nullopt, six},
        {"equal lengths and the same changes", five, five, {}, std::nullopt, std::nullopt, five},
        {"equal lengths, forked", five, forkedFive, {}, std::nullopt, PairingError::conflict},
        {"a longer high-water bundle that forks", forkedFive, six, {}, std::nullopt, PairingError::conflict},
        {"a new group found among the high-water joined bundles", newTwo, oldGroup, {newGroup}, std::nullopt,
         std::nullopt, newGroup},
        {"a new group the high-water store does not hold", newTwo, oldGroup, {}, std::nullopt, std::nullopt, newTwo},
        {"the new group's first save puts the old group aside", newTwo, oldGroup, {}, newGroup, std::nullopt, newGroup,
         {oldGroup}},
        {"a save that extends the policy", three, five, {}, six, std::nullopt, six},
        {"a save with fewer changes than the policy", three, five, {}, four, PairingError::conflict},
        {"an enrolled bundle that does not verify", tampered(three), five, {}, std::nullopt,
         PairingError::invalidSignature},
        {"a high-water bundle that does not verify", three, tampered(five), {}, std::nullopt,
         PairingError::invalidSignature},
        {"a save over a policy that does not verify", three, tampered(five), {}, six, PairingError::invalidSignature},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Replaces the contents in place while policy lives on across the cases, so a result
        // remembered from an earlier case would show up as a failure here.
        enrollment = PolicyStore{c.enrolled, {}, {}};
        highWater = PolicyStore{c.highWaterOwner, c.highWaterJoined, {}};
        if (!c.saved) {
            auto load = [&] { return loop.run(policy->load()); };
            if (c.error) {
                EXPECT_EQ(failureCaseOf<PairingError>(load), c.error);
            } else {
                EXPECT_EQ(digestOf(load()), digestOf(c.result));
            }
            // Holds even where the enrolled bundle is the newer one: loading returns it without
            // copying it to the high-water store.
            EXPECT_TRUE(highWater.writes.empty());
        } else if (c.error) {
            EXPECT_EQ(failureCaseOf<PairingError>([&] { loop.run(policy->save(*c.saved)); }), c.error);
            EXPECT_TRUE(highWater.writes.empty()) << "nothing written";
        } else {
            loop.run(policy->save(*c.saved));
            EXPECT_EQ(digestOf(highWater.owner), digestOf(c.result));
            // Compared in order, and empty by default, so a save that puts aside a group it should
            // not have touched also fails here.
            EXPECT_EQ(digestsOf(highWater.joined), digestsOf(c.joinedAfter));
        }
        EXPECT_TRUE(enrollment.writes.empty()) << "the pairing store is only read";
    }
}

TEST_F(WorkerPolicyPersistenceTest, TheAuthoritysViewOffersNoJoinedGroups) {
    auto view = policy->persistence();
    auto group = groupWithChanges(2).bundle;
    enrollment.owner = firstChanges(group, 1);
    // The same single change that is enrolled: a save that adds nothing is still accepted and
    // written.
    loop.run(view.saveOwner(firstChanges(group, 1)));
    loop.run(view.replaceOwner(group));
    EXPECT_EQ(digestOf(loop.run(view.loadOwner())), digestOf(group));
    // The replaceOwner call also arrives as saveOwner, so both ways into the view end in the same
    // write to the store.
    EXPECT_EQ(highWater.writes, (std::vector<std::string>{"saveOwner", "saveOwner"}));
    EXPECT_TRUE(loop.run(view.loadJoined()).empty());
    EXPECT_EQ(failureCaseOf<PairingError>([&] { loop.run(view.saveJoined(group)); }), PairingError::unauthorized);
    // Still the two writes from before, so the joined bundle was refused without reaching the
    // store.
    EXPECT_EQ(highWater.writes.size(), 2u);
}

}  // namespace
}  // namespace vantely::testing
