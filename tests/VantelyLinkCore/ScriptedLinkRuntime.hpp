/*
 * Builds runtime clients whose callables all work on one shared state, which the test reads and
 * steers through this object. A start or enable is logged, then its request is kept, and only then
 * does it wait for an answer, so a test can look at a call before it decides how the call ends.
 * Stops and disables finish without waiting, and the two admission closings only leave a log
 * entry.
 */
#pragma once

// A runtime client the test scripts: every call is logged in order ("start",
// "closeTemporary", "stopTemporary", "enable", "closePersistent",
// "disablePersistent", each with its request id); starts and enables wait
// for the test's answers; stops and disables answer the cleanup state set
// for them; events are what the test yields.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkCore/LinkAccessRuntimeClient.hpp"
#include "tests/VantelyLinkCore/ScriptedAnswers.hpp"

namespace vantely::testing {

// Copies share one state through the pointer, which is also why const methods can change what the
// clients answer.
class ScriptedLinkRuntime {
public:
    // Equality covers name and id, so a test can compare the whole log with an expected list,
    // order included.
    struct Call {
        std::string name;
        UUID requestID;
        friend bool operator==(const Call&, const Call&) = default;
    };

    static LinkRuntimeCapabilities everything() {
        return LinkRuntimeCapabilities{.temporarySharing = true,
                                       .persistentAfterLogin = true,
                                       .persistentAtLoginWindow = true,
                                       .deviceEnrollment = true,
                                       .temporarySharingProblem = std::nullopt};
    }

    LinkAccessRuntimeClient client(LinkRuntimeCapabilities capabilities = everything()) const {
        // The callables hold the state itself and not this object, so a client keeps working after
        // the ScriptedLinkRuntime is gone.
        auto shared = shared_;
        return LinkAccessRuntimeClient(
            std::move(capabilities),
            [shared](TemporaryShareRequest request) -> runtime::asio::awaitable<PreparedTemporaryShare> {
                // This lambda is a coroutine, so the entry is made when the call is awaited, not
                // when it is created; closeTemporary logs at the call itself. The captured pointer
                // lives in the closure and not in the coroutine's frame, so the closure must
                // outlive the running call.
                shared->log("start", request.id);
                shared->starts.withLock([&](auto& starts) { starts.push_back(request); });
                auto answering = shared->startAnswers.next();
                // A scripted failure or a cancellation leaves as an exception here; the log entry
                // and the kept request stay.
                PreparedTemporaryShare share = co_await std::move(answering);
                co_return share;
            },
            [shared](UUID id) { shared->log("closeTemporary", id); },
            [shared](UUID id) -> runtime::asio::awaitable<LinkCleanupState> {
                shared->log("stopTemporary", id);
                // The answer is read when the stop runs, so a later setReleaseAnswer does not
                // alter a stop that has already finished.
                co_return shared->releaseAnswer.withLock([](LinkCleanupState answer) { return answer; });
            },
            [shared](PersistentAccessRequest request) -> runtime::asio::awaitable<void> {
                shared->log("enable", request.id);
                shared->enables.withLock([&](auto& enables) { enables.push_back(request); });
                auto answering = shared->enableAnswers.next();
                // The bool is dropped: answering false enables just as true does.
                co_await std::move(answering);
            },
            [shared](UUID id) { shared->log("closePersistent", id); },
            [shared](UUID id) -> runtime::asio::awaitable<LinkCleanupState> {
                shared->log("disablePersistent", id);
                co_return shared->releaseAnswer.withLock([](LinkCleanupState answer) { return answer; });
            },
            [shared] { return shared->events; });
    }

    std::vector<Call> calls() const {
        // Returns a copy made under the lock, so the caller's list does not change while calls go
        // on being logged.
        return shared_->calls.withLock([](const std::vector<Call>& calls) { return calls; });
    }
    std::vector<TemporaryShareRequest> starts() const {
        return shared_->starts.withLock([](const auto& starts) { return starts; });
    }
    std::vector<PersistentAccessRequest> enables() const {
        return shared_->enables.withLock([](const auto& enables) { return enables; });
    }
    /// Answers to starts, oldest waiting call first.
    ScriptedAnswers<PreparedTemporaryShare>& startAnswers() const { return shared_->startAnswers; }
    /// Answers to enables: any value enables, a failure throws.
    ScriptedAnswers<bool>& enableAnswers() const { return shared_->enableAnswers; }
    /// What stops and disables answer from now on (complete at first).
    void setReleaseAnswer(LinkCleanupState answer) const {
        shared_->releaseAnswer.withLock([answer](LinkCleanupState& current) { current = answer; });
    }
    void yield(LinkRuntimeEvent event) const { shared_->events.yield(std::move(event)); }
    void finishEvents() const { shared_->events.finish(); }

private:
    // Each field has its own lock, so there is no common snapshot: a test on another thread may
    // see "start" in the log before the request is in starts. A waiting call in startAnswers is
    // the later sign, by which time both are recorded; enables follow the same order.
    struct Shared {
        void log(std::string name, UUID id) {
            calls.withLock([&](std::vector<Call>& all) { all.push_back(Call{std::move(name), id}); });
        }
        runtime::LockedState<std::vector<Call>> calls;
        runtime::LockedState<std::vector<TemporaryShareRequest>> starts;
        runtime::LockedState<std::vector<PersistentAccessRequest>> enables;
        ScriptedAnswers<PreparedTemporaryShare> startAnswers;
        ScriptedAnswers<bool> enableAnswers;
        runtime::LockedState<LinkCleanupState> releaseAnswer{LinkCleanupState::complete};
        runtime::AsyncStream<LinkRuntimeEvent> events;
    };

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace vantely::testing
