#pragma once

// A temporary sharing manager over scripted neighbours, with the fence and
// the events it shares, a subscriber of those events and the failures of
// its starts named as one text.

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingManager.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyLinkPlatform/NativeSharing/ScriptedSharingServices.hpp"

namespace vantely::testing {

/// "LinkProblem.identityUnavailable", "cancelled", "GatewayError.closed",
/// "PairingError.unavailable", …, or "none".
inline std::string sharingFailureOf(const std::exception_ptr& failure) {
    if (!failure) return "none";
    if (runtime::isTaskCancellation(failure)) return "cancelled";
    try {
        std::rethrow_exception(failure);
    } catch (const LinkFailure& problem) {
        return "LinkProblem." + std::string(problem.what());
    } catch (...) {
        return failureOf([&] { std::rethrow_exception(failure); });
    }
}

/// Every cleanupUpdated event, as "<state>" for `id` and "other" for another request.
inline std::vector<std::string> cleanupsIn(const std::vector<LinkRuntimeEvent>& events, const UUID& id) {
    std::vector<std::string> cleanups;
    for (const auto& event : events) {
        if (const auto* cleanup = std::get_if<LinkRuntimeEvent::CleanupUpdated>(&event.value))
            cleanups.push_back(cleanup->requestID == id ? std::string(caseName(cleanup->state)) : "other");
    }
    return cleanups;
}

class SharingManagerFixture {
public:
    runtime::testing::TestLoop loop;
    ScriptedSharingServices scripted;
    std::shared_ptr<TemporaryRequestFence> fence = std::make_shared<TemporaryRequestFence>();
    std::shared_ptr<TemporaryRuntimeEvents> events = std::make_shared<TemporaryRuntimeEvents>();
    runtime::AsyncStream<LinkRuntimeEvent> observed = events->stream();
    std::shared_ptr<TemporarySharingManager> manager =
        std::make_shared<TemporarySharingManager>(loop.executor(), scripted.services(), fence, events);

    /// Starts a row left running; the test waits for them before it ends.
    std::vector<runtime::Task<PreparedTemporaryShare>> others;

    SharingScript& script() { return *scripted.script; }

    runtime::Task<PreparedTemporaryShare> spawnStart(TemporaryShareRequest request) {
        return runtime::spawn(loop.executor(), manager->start(std::move(request)));
    }
    PreparedTemporaryShare start(const TemporaryShareRequest& request) { return loop.wait(spawnStart(request)); }
    std::string failureOf(const runtime::Task<PreparedTemporaryShare>& starting) {
        return sharingFailureOf(runtime::testing::failureOf(loop, starting));
    }
    LinkCleanupState stop(const UUID& id) { return loop.run(manager->stop(id)); }

    /// The events emitted since the last call, read up to a marker emitted now.
    std::vector<LinkRuntimeEvent> emitted() {
        const UUID marker = UUID::random();
        events->emit({LinkRuntimeEvent::GuestEnded{marker}});
        std::vector<LinkRuntimeEvent> seen;
        for (;;) {
            std::optional<LinkRuntimeEvent> next = loop.run(observed.next());
            if (!next || next->requestID() == marker) return seen;
            seen.push_back(std::move(*next));
        }
    }

    /// Whether the fence still admits `id`.
    bool isOpen(const UUID& id) const {
        try {
            fence->ensureOpen(id, runtime::CancellationToken());
            return true;
        } catch (const GatewayFailure&) {
            return false;
        }
    }

    /// The withdrawals the service received.
    std::vector<SignedPairing<TemporaryInvitationWithdrawal>> withdrawals() const {
        std::vector<SignedPairing<TemporaryInvitationWithdrawal>> sent;
        for (const auto& command : scripted.script->commands()) {
            if (const auto* withdraw = std::get_if<TemporarySharingCommand::Withdraw>(&command.value))
                sent.push_back(withdraw->value);
        }
        return sent;
    }
    /// The invitations published.
    std::vector<SignedPairing<TemporaryInvitation>> publications() const {
        std::vector<SignedPairing<TemporaryInvitation>> sent;
        for (const auto& command : scripted.script->commands()) {
            if (const auto* publish = std::get_if<TemporarySharingCommand::Publish>(&command.value))
                sent.push_back(publish->value);
        }
        return sent;
    }
};

}  // namespace vantely::testing
