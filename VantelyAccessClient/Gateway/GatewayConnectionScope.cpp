#include "VantelyAccessClient/Gateway/GatewayConnectionScope.hpp"

#include <utility>

namespace vantely {

GatewayConnectionScope::GatewayConnectionScope(std::function<void()> peerClose,
                                               std::function<void(runtime::ContinuousInstant)> peerDeadline)
    : peerClose_(std::move(peerClose)), peerDeadline_(std::move(peerDeadline)) {}

void GatewayConnectionScope::close() {
    auto native = state_.withLock([](State& state) -> std::optional<std::optional<GatewayByteStream>> {
        if (state.closed) return std::nullopt;
        state.closed = true;
        state.session.reset();
        return std::exchange(state.native, std::nullopt);
    });
    if (!native) return;
    peerClose_();
    if (*native) (*native)->close();
}

bool GatewayConnectionScope::isClosed() const {
    return state_.withLock([](const State& state) { return state.closed; });
}

void GatewayConnectionScope::setChallengeID(const UUID& id) {
    state_.withLock([&](State& state) { state.challengeID = id; });
}

std::optional<UUID> GatewayConnectionScope::challengeID() const {
    return state_.withLock([](const State& state) { return state.challengeID; });
}

std::optional<GatewayConnectionScope::Session> GatewayConnectionScope::session() const {
    return state_.withLock([](const State& state) { return state.closed ? std::nullopt : state.session; });
}

void GatewayConnectionScope::apply(const HostSessionLease& lease, const Bytes& binding) {
    auto native = state_.withLock([&](State& state) -> std::optional<GatewayByteStream> {
        if (state.closed) return std::nullopt;
        state.session = Session{lease, binding};
        return state.native;
    });
    // Also for a closed scope: the peer's deadline still moves, or the admission closes.
    giveDeadline(lease, native);
}

void GatewayConnectionScope::attachNative(GatewayByteStream stream) {
    auto lease = state_.withLock([&](State& state) -> std::optional<std::optional<HostSessionLease>> {
        if (state.closed) return std::nullopt;
        state.native = stream;
        if (!state.session) return std::optional<HostSessionLease>();
        return std::optional<HostSessionLease>(state.session->lease);
    });
    if (!lease) {
        stream.close();
        return;
    }
    if (!*lease) return;
    // The new stream alone: the peer's deadline was given when the lease was applied.
    const HostSessionLease& current = **lease;
    current.admission->withAdmission([&] { stream.setAuthorizationDeadline(current.deadline); });
}

void GatewayConnectionScope::giveDeadline(const HostSessionLease& lease,
                                          const std::optional<GatewayByteStream>& native) const {
    // Under the admission's lock, so a deadline never moves after the admission closed; an admission
    // that no longer admits closes itself and calls back into close().
    lease.admission->withAdmission([&] {
        peerDeadline_(lease.deadline);
        if (native) native->setAuthorizationDeadline(lease.deadline);
    });
}

}  // namespace vantely
