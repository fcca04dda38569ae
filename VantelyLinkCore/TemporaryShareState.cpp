/*
 * Maps a share state to its request's id by visiting the variant with one overload per case.
 */
#include "VantelyLinkCore/TemporaryShareState.hpp"

namespace vantely {

namespace {

// Every alternative of `Value` needs an overload here, or the `std::visit` below does not compile.
struct ShareStateRequest {
    std::optional<UUID> operator()(const TemporaryShareState::Preparing& state) const { return state.requestID; }
    std::optional<UUID> operator()(const TemporaryShareState::Inviting& state) const { return state.summary.id; }
    std::optional<UUID> operator()(const TemporaryShareState::Connecting& state) const { return state.summary.id; }
    std::optional<UUID> operator()(const TemporaryShareState::WaitingForConsent& state) const {
        return state.summary.id;
    }
    // The session also carries the runtime's `sessionID`, which must not be returned in place of
    // the request's id.
    std::optional<UUID> operator()(const TemporaryShareState::Active& state) const { return state.session.requestID; }
    // A failed state keeps only its problem, so the id cannot be recovered from it.
    std::optional<UUID> operator()(const TemporaryShareState::Failed&) const { return std::nullopt; }
    std::optional<UUID> operator()(const TemporaryShareState::Idle&) const { return std::nullopt; }
};

}  // namespace

std::optional<UUID> TemporaryShareState::requestID() const { return std::visit(ShareStateRequest{}, value); }

}  // namespace vantely
