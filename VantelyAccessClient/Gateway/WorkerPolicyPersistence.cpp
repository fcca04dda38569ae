/*
 * Combines two bundle stores into one policy for the enrolled group. Loading and saving both go
 * through currentPolicy, which finds the high-water bundle of that group and compares it with the
 * enrolled one. A save checks the new bundle against the result, if there is one, before it writes
 * to the high-water store. Both run on the actor, and persistence() wraps them as closures for
 * code that expects an ordinary store.
 */
#include "VantelyAccessClient/Gateway/WorkerPolicyPersistence.hpp"

#include <algorithm>
#include <utility>

#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

bool isOfSameGroup(const GroupBundle& a, const GroupBundle& b) {
    return a.genesis.payload.groupID == b.genesis.payload.groupID;
}

/// The longer of two bundles of one group, which must extend the shorter;
/// at equal lengths the enrollment's.
const GroupBundle& newerPolicy(const GroupBundle& enrolled, const GroupBundle& highWater) {
    // With 3 enrolled changes and 5 high-water ones, the high-water bundle must extend the
    // enrolled one and is returned. With 5 and 5 the check still runs before the enrolled one is
    // returned.
    if (enrolled.changes.size() < highWater.changes.size()) {
        GroupBundle::ensureExtends(highWater, enrolled);
        return highWater;
    }
    GroupBundle::ensureExtends(enrolled, highWater);
    return enrolled;
}

}  // namespace

WorkerPolicyPersistence::WorkerPolicyPersistence(const asio::any_io_executor& executor,
                                                 PairingPersistence enrollment, PairingPersistence highWater)
    : actor_(executor), enrollment_(std::move(enrollment)), highWater_(std::move(highWater)) {}

std::shared_ptr<WorkerPolicyPersistence> WorkerPolicyPersistence::create(asio::any_io_executor executor,
                                                                         PairingPersistence enrollment,
                                                                         PairingPersistence highWater) {
    return std::shared_ptr<WorkerPolicyPersistence>(
        new WorkerPolicyPersistence(executor, std::move(enrollment), std::move(highWater)));
}

asio::awaitable<std::optional<GroupBundle>> WorkerPolicyPersistence::load() {
    return actor_.run([this] { return currentPolicy(); });
}

asio::awaitable<void> WorkerPolicyPersistence::save(GroupBundle bundle) {
    return actor_.run([this, bundle = std::move(bundle)]() -> asio::awaitable<void> {
        auto current = co_await currentPolicy();
        // Without an enrolled group there is no current policy, so the bundle is stored without an
        // extension check.
        if (current) GroupBundle::ensureExtends(bundle, *current);
        auto highWater = co_await highWater_.loadOwner();
        if (highWater && !isOfSameGroup(*highWater, bundle)) {
            // The previous group's policy stays where a load finds it again.
            auto keepingPrevious = highWater_.saveJoined(std::move(*highWater));
            // The previous owner is stored as joined before it is replaced, so a failure between
            // the two steps leaves it in both places rather than in neither.
            co_await std::move(keepingPrevious);
            auto replacing = highWater_.replaceOwner(bundle);
            co_await std::move(replacing);
        } else {
            auto saving = highWater_.saveOwner(bundle);
            co_await std::move(saving);
        }
    });
}

asio::awaitable<std::optional<GroupBundle>> WorkerPolicyPersistence::currentPolicy() {
    auto enrolled = co_await enrollment_.loadOwner();
    if (!enrolled) co_return std::nullopt;
    auto highWater = co_await highWater_.loadOwner();
    if (!highWater || !isOfSameGroup(*highWater, *enrolled)) {
        auto joined = co_await highWater_.loadJoined();
        auto found = std::find_if(joined.begin(), joined.end(),
                                  [&](const GroupBundle& bundle) { return isOfSameGroup(bundle, *enrolled); });
        // An owner of another group is dropped here even when no joined bundle matches, so it is
        // never compared with the enrolled group's policy.
        highWater = found == joined.end() ? std::nullopt : std::optional<GroupBundle>(std::move(*found));
    }
    // Verification comes before the lengths are compared, so an invalid bundle fails the load
    // instead of winning by its number of changes.
    enrolled->verify();
    if (!highWater) co_return enrolled;
    highWater->verify();
    co_return newerPolicy(*enrolled, *highWater);
}

PairingPersistence WorkerPolicyPersistence::persistence() {
    auto self = shared_from_this();
    auto save = [self](GroupBundle bundle) { return self->save(std::move(bundle)); };
    return PairingPersistence(
        [self]() { return self->load(); }, save,
        []() -> asio::awaitable<std::vector<GroupBundle>> { co_return std::vector<GroupBundle>{}; },
        [](GroupBundle) -> asio::awaitable<void> {
            fail(PairingError::unauthorized);
            co_return;
        },
        save);
}

}  // namespace vantely
