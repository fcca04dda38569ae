#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/PastCancellation.hpp"
#include "VantelyAccessClient/Records/TemporarySharingCleanup.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingManager.hpp"

namespace vantely {

using runtime::asio::awaitable;

awaitable<LinkCleanupState> TemporarySharingManager::stop(UUID id) {
    return actor_.run([this, id] { return runtime::pastCancellation(stopOnActor(id)); });
}

awaitable<LinkCleanupState> TemporarySharingManager::stopOnActor(UUID id) {
    fence_->close(id);
    // A start still under way fails at its next check and then tears down
    // and withdraws what it prepared, reporting the result as an event; a
    // second teardown here would race it and send a second withdrawal.
    if (starting_.contains(id)) co_return LinkCleanupState::pending;
    auto found = entries_.find(id);
    if (found == entries_.end()) co_return LinkCleanupState::complete;
    const Entry entry = found->second;  // the table may change while this stop waits

    co_await entry.authority->end();
    const TemporarySharingCleanup route = co_await entry.route.stop();
    const LinkCleanupState withdrawal = co_await withdraw(entry.authority->invitation());

    if (withdrawal != LinkCleanupState::complete) co_return LinkCleanupState::uncertain;
    switch (route) {
    case TemporarySharingCleanup::complete:
        // Kept otherwise, so that a later stop tries again.
        entries_.erase(id);
        co_return LinkCleanupState::complete;
    case TemporarySharingCleanup::pending:
        co_return LinkCleanupState::pending;
    case TemporarySharingCleanup::uncertain:
        break;
    }
    co_return LinkCleanupState::uncertain;
}

/// Complete when the service accepted the withdrawal; uncertain when it could
/// not be signed, sent or was not accepted.
awaitable<LinkCleanupState> TemporarySharingManager::withdraw(const SignedPairing<TemporaryInvitation>& invitation) {
    const HostAccessTime now = services_.clock.read();
    if (!now.hasMessageWallTime()) co_return LinkCleanupState::uncertain;
    try {
        // Named, not temporaries of the co_await: g++ 12 frees such temporaries twice.
        auto signing = services_.signer.sign(TemporaryInvitationWithdrawal{invitation, now.wholeSeconds()});
        SignedPairing<TemporaryInvitationWithdrawal> withdrawal = co_await std::move(signing);
        TemporarySharingCommand command{TemporarySharingCommand::Withdraw{std::move(withdrawal)}};
        auto sending = services_.transport.send(std::move(command));
        const TemporarySharingReply reply = co_await std::move(sending);
        co_return std::holds_alternative<TemporarySharingReply::Ok>(reply.value) ? LinkCleanupState::complete
                                                                                  : LinkCleanupState::uncertain;
    } catch (...) {
        co_return LinkCleanupState::uncertain;
    }
}

}  // namespace vantely
