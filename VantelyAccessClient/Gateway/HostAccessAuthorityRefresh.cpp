#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"

#include "Platform/Coding/Codec.hpp"

// The policy refresh: a signed request to the pairing service, whose reply
// confirms the policy for a lifetime counted from the request, not from the
// reply, so a slow service shortens the freshness and a late reply is refused.

namespace vantely {

runtime::asio::awaitable<runtime::ContinuousInstant> HostAccessAuthority::refreshPolicy() {
    return actor_.run([this]() -> runtime::asio::awaitable<runtime::ContinuousInstant> {
        require(enabled_ && !refreshing_, PairingError::unavailable);
        require(policy_ && group_ && localHostID_, PairingError::unavailable);
        const GroupBundle held = *policy_;
        const std::optional<PairingDevice> heldHostRecord = group_->hostDevice(*localHostID_);
        refreshing_ = true;
        auto refreshGeneration = generation_;
        try {
            const HostAccessTime requestTime = observeTime();
            const PolicyRefreshRequest request = buildPolicyRefreshRequest(
                group_->id, *localHostID_, static_cast<std::int64_t>(requestTime.wallTime),
                {dependencies_.uuid(), dependencies_.randomBytes()});
            auto signedRequest = co_await dependencies_.signer.sign(request);
            co_await ensureUnchanged(refreshGeneration);
            PairingCommand command{PairingCommand::RefreshPolicy{std::move(signedRequest)}};
            const PairingReply reply = co_await dependencies_.transport.send(std::move(command));
            co_await ensureUnchanged(refreshGeneration);

            const HostAccessTime answeredAt = observeTime();
            // The host itself must still be in the group, under the same key.
            require(heldHostRecord.has_value(), PairingError::invalidProof);
            RefreshedPolicy refreshed = checkPolicyRefreshReply(reply, request, requestTime.instant,
                                                                answeredAt.instant, held, *heldHostRecord);
            applyBundle(refreshed.policy);
            refreshGeneration = generation_;
            co_await dependencies_.storage.saveOwner(refreshed.policy);
            co_await ensureUnchanged(refreshGeneration);
            const HostAccessTime storedAt = observeTime();
            require(storedAt.instant < refreshed.freshUntil, PairingError::expired);

            freshness_ = refreshed.freshUntil;
            scheduleExpiry();
            refreshing_ = false;
            co_return refreshed.freshUntil;
        } catch (...) {
            // Fail closed, unless a newer change already owns the state.
            if (generation_ == refreshGeneration) reset();
            refreshing_ = false;
            throw;
        }
    });
}

}  // namespace vantely
