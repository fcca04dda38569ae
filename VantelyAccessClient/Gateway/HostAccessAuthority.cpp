#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"

#include <set>
#include <vector>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {

namespace {

/// The devices that the changes after the first `heldChanges` revoke.
std::set<UUID> revokedSince(const GroupBundle& bundle, std::size_t heldChanges) {
    std::set<UUID> revoked;
    for (std::size_t index = heldChanges; index < bundle.changes.size(); ++index)
        if (const auto* revoke = std::get_if<PolicyMutation::Revoke>(&bundle.changes[index].payload.change))
            revoked.insert(revoke->deviceID);
    return revoked;
}

}  // namespace

std::shared_ptr<HostAccessAuthority> HostAccessAuthority::create(runtime::asio::any_io_executor executor,
                                                                 Dependencies dependencies) {
    return std::shared_ptr<HostAccessAuthority>(new HostAccessAuthority(executor, std::move(dependencies)));
}

HostAccessAuthority::HostAccessAuthority(const runtime::asio::any_io_executor& executor, Dependencies dependencies)
    : actor_(executor), dependencies_(std::move(dependencies)) {}

HostAccessAuthority::~HostAccessAuthority() {
    // Nothing else holds the authority any more, so its state is ours here.
    expiryTask_.cancel();
    for (auto& [id, session] : std::exchange(sessions_, {})) session.lease.admission->close();
}

runtime::asio::awaitable<void> HostAccessAuthority::loadGroup() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        const auto generation = generation_;
        auto stored = co_await dependencies_.storage.loadOwner();
        auto device = co_await dependencies_.signer.identity();
        co_await runtime::throwIfCancelled();
        if (generation != generation_) runtime::throwTaskCancellation();
        require(stored.has_value(), PairingError::unauthorized);
        VerifiedDeviceGroup group = stored->verify();
        const PairingDevice* member = group.memberWithKey(device.id, device.publicKey);
        require(member != nullptr && member->kind == PairingDevice::Kind::mac, PairingError::unauthorized);

        if (!group_ || group_->id != group.id) {
            // Another group: nothing admitted under the old one may go on.
            disableNow();
            policy_.reset();
            group_.reset();
        }
        localHostID_ = group.administrator.id == device.id ? group.hostID : device.id;
        applyBundle(*stored);
        enabled_ = true;
    });
}

runtime::asio::awaitable<void> HostAccessAuthority::disable() {
    return actor_.run([this]() -> runtime::asio::awaitable<void> {
        disableNow();
        co_return;
    });
}

void HostAccessAuthority::disableNow() {
    enabled_ = false;
    invalidate();
}

void HostAccessAuthority::invalidate() {
    ++generation_;
    reset();
}

runtime::asio::awaitable<void> HostAccessAuthority::apply(GroupBundle bundle) {
    return actor_.run([this, bundle = std::move(bundle)]() -> runtime::asio::awaitable<void> {
        applyBundle(bundle);
        co_return;
    });
}

void HostAccessAuthority::applyBundle(const GroupBundle& bundle) {
    if (policy_) GroupBundle::ensureExtends(bundle, *policy_);
    VerifiedDeviceGroup group = bundle.verify();
    if (group_ && group_->digest == group.digest) return;

    auto revoked = revokedSince(bundle, policy_ ? policy_->changes.size() : 0);
    policy_ = bundle;
    group_ = std::move(group);
    ++generation_;
    // A changed policy is unconfirmed until the next refresh.
    freshness_.reset();
    pending_.clear();
    cancelExpiry();
    closeSessionsWhere([&](const Session& session) {
        return revoked.contains(session.device.id) || !localHostID_ ||
               !group_->authorizes(session.device, *localHostID_);
    });
    scheduleExpiry();
}

runtime::asio::awaitable<void> HostAccessAuthority::storePolicy(GroupBundle bundle) {
    return actor_.run([this, bundle = std::move(bundle)]() -> runtime::asio::awaitable<void> {
        applyBundle(bundle);
        try {
            co_await dependencies_.storage.saveOwner(bundle);
        } catch (...) {
            // A policy in force that is not stored would be lost at the next
            // start, so nothing is admitted under it.
            disableNow();
            throw;
        }
    });
}

void HostAccessAuthority::dropSession(const UUID& sessionID) {
    auto found = sessions_.find(sessionID);
    if (found == sessions_.end()) return;
    auto admission = found->second.lease.admission;
    sessions_.erase(found);
    admission->close();
}

void HostAccessAuthority::closeSessionsWhere(const std::function<bool(const Session&)>& condition) {
    // Removed first, closed afterwards, so the gateway's close actions run
    // with the table settled (an admission that a condition's own check found
    // closed has run its action already).
    std::vector<std::shared_ptr<HostSessionAdmission>> closing;
    std::erase_if(sessions_, [&](const auto& entry) {
        if (!condition(entry.second)) return false;
        closing.push_back(entry.second.lease.admission);
        return true;
    });
    for (const auto& admission : closing) admission->close();
}

void HostAccessAuthority::reset() {
    freshness_.reset();
    pending_.clear();
    closeSessionsWhere([](const Session&) { return true; });
    cancelExpiry();
}

HostAccessTime HostAccessAuthority::observeTime() {
    const HostAccessTime now = dependencies_.clock.read();
    if (!now.hasMessageWallTime()) {
        invalidate();
        fail(PairingError::expired);
    }
    if (lastTime_ && (now.instant < lastTime_->instant || !now.keepsPaceSince(*lastTime_))) {
        // The new reading is the baseline of the next observation.
        lastTime_ = now;
        invalidate();
        fail(PairingError::expired);
    }
    lastTime_ = now;

    std::erase_if(pending_, [&](const auto& entry) { return entry.second.deadline <= now.instant; });
    // isAdmitted closes an admission that no longer admits (its own clock
    // read, its own drift rule) and is false for one already closed.
    closeSessionsWhere([&](const Session& session) {
        return now.instant >= session.lease.deadline || !session.lease.admission->isAdmitted();
    });
    if (freshness_ && now.instant >= *freshness_) {
        // Sessions end at their own deadlines, which are no later.
        freshness_.reset();
        pending_.clear();
    }
    return now;
}

void HostAccessAuthority::expireDue() {
    try {
        observeTime();
    } catch (const PairingFailure&) {
        // The fault has closed what it had to; nobody waits for this result.
    }
    scheduleExpiry();
}

void HostAccessAuthority::cancelExpiry() {
    expiryTask_.cancel();
    expiryTask_ = {};
}

void HostAccessAuthority::scheduleExpiry() {
    cancelExpiry();
    const auto timerGeneration = ++timerGeneration_;
    std::optional<runtime::ContinuousInstant> earliest = freshness_;
    auto consider = [&](runtime::ContinuousInstant deadline) {
        if (!earliest || deadline < *earliest) earliest = deadline;
    };
    for (const auto& [id, pending] : pending_) consider(pending.deadline);
    for (const auto& [id, session] : sessions_) consider(session.lease.deadline);
    if (!earliest) return;
    expiryTask_ = runtime::spawn(actor_.executor(),
                                 runExpiryTimer(weak_from_this(), dependencies_.clock, *earliest, timerGeneration));
}

runtime::asio::awaitable<void> HostAccessAuthority::runExpiryTimer(std::weak_ptr<HostAccessAuthority> authority,
                                                                   HostAccessClock clock,
                                                                   runtime::ContinuousInstant deadline,
                                                                   std::int64_t timerGeneration) {
    // Runs on the authority's strand, so after the sleep the state is ours.
    co_await clock.sleepUntil(deadline);
    auto held = authority.lock();
    // A superseded timer that woke before its cancellation took effect does nothing.
    if (!held || held->timerGeneration_ != timerGeneration) co_return;
    held->expireDue();
}

std::optional<HostAdmissionState> HostAccessAuthority::admissionState() const {
    if (!enabled_ || !group_ || !localHostID_ || !freshness_) return std::nullopt;
    return HostAdmissionState{*group_, *localHostID_, *freshness_, pending_.size(), sessions_.size()};
}

runtime::asio::awaitable<void> HostAccessAuthority::ensureUnchanged(std::int64_t generation) const {
    co_await runtime::throwIfCancelled();
    if (generation != generation_ || !enabled_) runtime::throwTaskCancellation();
}

}  // namespace vantely
