/*
 * Ties the guest stream, the native stream and the challenge to one closed flag. close sets the
 * flag and takes the native stream in one locked step, and attachNative tests the flag under the
 * same lock. A native stream that arrives around a close is therefore closed by one of the two and
 * not left open. The streams are closed after unlocking.
 */
#include "VantelyAccessClient/LocalNetwork/TemporaryGuestConnection.hpp"

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

void TemporaryGuestConnection::close() {
    // The outer optional is empty when an earlier call already closed the connection. The inner
    // one is empty when this call closes it but no native stream was attached.
    auto taken = state_.withLock([](State& state) -> std::optional<std::optional<GatewayByteStream>> {
        if (state.closed) return std::nullopt;
        state.closed = true;
        return std::exchange(state.native, std::nullopt);
    });
    if (!taken) return;
    peer_.close();
    if (*taken) (*taken)->close();
}

bool TemporaryGuestConnection::isClosed() const {
    return state_.withLock([](const State& state) { return state.closed; });
}

void TemporaryGuestConnection::setChallenge(const UUID& id) {
    state_.withLock([&](State& state) { state.challenge = id; });
}

std::optional<UUID> TemporaryGuestConnection::challenge() const {
    return state_.withLock([](const State& state) { return state.challenge; });
}

void TemporaryGuestConnection::attachNative(GatewayByteStream native) {
    bool kept = state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.native = native;
        return true;
    });
    if (kept) return;
    native.close();
    throw GatewayFailure(GatewayError::closed);
}

void TemporaryGuestConnection::authorize(const TemporaryGuestLease& lease,
                                         const runtime::CancellationToken& token) const {
    if (token.isCancelled()) runtime::throwTaskCancellation();
    // Two levels again: outer empty means closed, which fails below; inner empty means no native
    // stream yet, so only the guest stream gets the deadline.
    auto native = state_.withLock([](const State& state) -> std::optional<std::optional<GatewayByteStream>> {
        if (state.closed) return std::nullopt;
        return state.native;
    });
    if (!native) throw GatewayFailure(GatewayError::closed);
    const runtime::ContinuousInstant deadline = lease.deadline();
    // Under the window's lock, so a close of the window cannot slip between
    // its test and the deadlines; the window closes itself when it fails.
    bool admitted = lease.withAdmission([&] {
        peer_.setAuthorizationDeadline(deadline);
        if (*native) (*native)->setAuthorizationDeadline(deadline);
    });
    if (!admitted) throw GatewayFailure(GatewayError::closed);
}

}  // namespace vantely
