#pragma once

// A MappingLink for tests: a stand-in for the mapping service at the other
// end of the client's link. It records every command it is sent, answers
// each from a script (or a per-test responder, or by default as a healthy
// service would), and lets the test lose the connection and push states.
//
//     auto link = std::make_shared<ScriptedMappingLink>();
//     link->script({ScriptedMappingLink::failWith(MappingServiceError::notIntroduced)});
//     ... start an operation of the client ...
//     link->awaitRequests(3);                 // blocks the test thread, bounded
//     EXPECT_EQ(link->commands()[0], hello);  // decoded commands, in arrival order
//
// Every request takes the next scripted answer; with the script used up the
// responder answers, and without one the link replies `state` with its own
// service snapshot, one revision higher each time. An answer can be a reply
// document, a thrown error, silence until the caller is cancelled (or the
// link invalidated), or a completion the test settles when it chooses.
// Any thread.

#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingReply.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingLink.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

/// What the link's request throws for a scripted transport failure.
struct ScriptedLinkFailure : std::runtime_error {
    ScriptedLinkFailure() : std::runtime_error("scripted mapping link failure") {}
};

class ScriptedMappingLink final : public MappingLink {
public:
    /// One answer to one request.
    struct Answer {
        enum class Kind { document, thrown, silence, held };
        Kind kind = Kind::silence;
        std::string document;
        std::exception_ptr error;
        runtime::Completion<std::string> settlement;
        /// Waited on the link's clock before answering (needs a clock).
        runtime::Clock::duration delay{};

        /// The same answer, given only after `wait` on the link's clock.
        Answer after(runtime::Clock::duration wait) && {
            delay = wait;
            return std::move(*this);
        }
    };
    /// Decides the answer to one request: the decoded command (none when it
    /// did not decode) and its 0-based index among all requests.
    using Responder = std::function<Answer(const std::optional<MappingCommand>& command, std::size_t index)>;

    static Answer replyDocument(std::string document) {
        Answer answer;
        answer.kind = Answer::Kind::document;
        answer.document = std::move(document);
        return answer;
    }
    static Answer reply(const MappingReply& reply) { return replyDocument(encodeMappingReply(reply)); }
    static Answer state(const MappingStateSnapshot& snapshot) {
        return reply(MappingReply{MappingReply::State{snapshot}});
    }
    static Answer failWith(MappingServiceError error) { return reply(MappingReply{MappingReply::Failure{error}}); }
    /// The link itself fails (no connection, time-out, lost connection).
    static Answer linkFailure() {
        Answer answer;
        answer.kind = Answer::Kind::thrown;
        answer.error = std::make_exception_ptr(ScriptedLinkFailure());
        return answer;
    }
    /// No answer until the caller is cancelled or the link invalidated.
    static Answer silence() { return Answer{}; }
    /// The answer is whatever the test later gives `settlement` (resume with
    /// a reply document, or fail with an exception).
    static Answer held(runtime::Completion<std::string> settlement) {
        Answer answer;
        answer.kind = Answer::Kind::held;
        answer.settlement = std::move(settlement);
        return answer;
    }

    /// `clock` times the answers given `after()` a wait.
    explicit ScriptedMappingLink(std::optional<runtime::Clock> clock = std::nullopt) : clock_(std::move(clock)) {
        snapshot_.instance = UUID::random();
    }

    // --- scripting (test thread) ---

    /// Appends answers for the next requests, in order.
    void script(std::vector<Answer> answers) {
        std::lock_guard lock(mutex_);
        for (auto& answer : answers) script_.push_back(std::move(answer));
    }
    /// Answers every request the script does not cover.
    void respondWith(Responder responder) {
        std::lock_guard lock(mutex_);
        responder_ = std::move(responder);
    }
    /// The snapshot the default answer carries (its revision is raised by one
    /// for each default answer); changing `instance` models a relaunch.
    void setServiceSnapshot(MappingStateSnapshot snapshot) {
        std::lock_guard lock(mutex_);
        snapshot_ = std::move(snapshot);
    }
    MappingStateSnapshot serviceSnapshot() const {
        std::lock_guard lock(mutex_);
        return snapshot_;
    }

    // --- the service side of the connection (any thread) ---

    /// The connection was lost: sets the interruption flag and calls the
    /// client's interruption handler (not after invalidate()).
    void interrupt() {
        InterruptionHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (invalidated_) return;
            interrupted_ = true;
            handler = onInterruption_;
        }
        if (handler) handler();
    }
    /// A new connection after an earlier one, noticed only by the flag.
    void markReconnected() {
        std::lock_guard lock(mutex_);
        interrupted_ = true;
    }
    /// Pushes one state document to the client's state handler.
    void pushDocument(const std::string& document) {
        StateHandler handler;
        {
            std::lock_guard lock(mutex_);
            if (invalidated_) return;
            handler = onState_;
        }
        if (handler) handler(document);
    }
    void push(const MappingStateSnapshot& snapshot) { pushDocument(encodeMappingStateSnapshot(snapshot)); }

    // --- observation (any thread) ---

    std::size_t requestCount() const {
        std::lock_guard lock(mutex_);
        return documents_.size();
    }
    /// The command documents as sent.
    std::vector<std::string> documents() const {
        std::lock_guard lock(mutex_);
        return documents_;
    }
    /// The commands sent, decoded; a document that did not decode is left out
    /// (compare requestCount()).
    std::vector<MappingCommand> commands() const {
        std::lock_guard lock(mutex_);
        std::vector<MappingCommand> decoded;
        for (const auto& command : commands_)
            if (command) decoded.push_back(*command);
        return decoded;
    }
    /// Requests that are waiting for their answer (silent, held or delayed).
    std::size_t pendingCount() const {
        std::lock_guard lock(mutex_);
        return pending_;
    }
    bool isInvalidated() const {
        std::lock_guard lock(mutex_);
        return invalidated_;
    }
    bool hasHandlers() const {
        std::lock_guard lock(mutex_);
        return onInterruption_ != nullptr && onState_ != nullptr;
    }
    /// Blocks the calling (test) thread until at least `count` requests have
    /// arrived; aborts the run when they never come.
    void awaitRequests(std::size_t count) const {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, runtime::testing::safetyTimeout, [&] { return documents_.size() >= count; })) {
            std::fprintf(stderr, "%zu of %zu requests arrived\n", documents_.size(), count);
            runtime::testing::abortHung("requests to the scripted mapping link");
        }
    }
    /// Blocks until `count` requests are waiting for their answer.
    void awaitPending(std::size_t count) const {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, runtime::testing::safetyTimeout, [&] { return pending_ >= count; }))
            runtime::testing::abortHung("pending requests on the scripted mapping link");
    }

    // --- MappingLink ---

    runtime::asio::awaitable<std::string> request(std::string command) override {
        Answer answer = take(command);
        std::optional<PendingCount> pendingMark;
        if (answer.delay > runtime::Clock::duration::zero() || answer.kind == Answer::Kind::silence ||
            answer.kind == Answer::Kind::held)
            pendingMark.emplace(*this);
        if (answer.delay > runtime::Clock::duration::zero()) {
            if (!clock_) throw std::logic_error("a delayed answer needs the link's clock");
            auto sleeping = clock_->sleep(answer.delay);
            co_await std::move(sleeping);
        }
        switch (answer.kind) {
        case Answer::Kind::document: co_return std::move(answer.document);
        case Answer::Kind::thrown: std::rethrow_exception(answer.error);
        case Answer::Kind::silence:
        case Answer::Kind::held: {
            auto waiting = answer.settlement.wait();
            co_return co_await std::move(waiting);
        }
        }
        throw std::logic_error("unknown scripted answer");
    }
    void setHandlers(InterruptionHandler onInterruption, StateHandler onState) override {
        std::lock_guard lock(mutex_);
        onInterruption_ = std::move(onInterruption);
        onState_ = std::move(onState);
    }
    bool consumeInterruption() override {
        std::lock_guard lock(mutex_);
        return std::exchange(interrupted_, false);
    }
    void invalidate() override {
        std::vector<runtime::Completion<std::string>> waiting;
        {
            std::lock_guard lock(mutex_);
            invalidated_ = true;
            onInterruption_ = nullptr;
            onState_ = nullptr;
            waiting = std::move(waiting_);
        }
        for (const auto& settlement : waiting) settlement.fail(std::make_exception_ptr(ScriptedLinkFailure()));
    }

private:
    /// Counts a request as pending while its answer is outstanding.
    class PendingCount {
    public:
        explicit PendingCount(ScriptedMappingLink& link) : link_(link) { change(+1); }
        ~PendingCount() { change(-1); }
        PendingCount(const PendingCount&) = delete;
        PendingCount& operator=(const PendingCount&) = delete;

    private:
        void change(int by) {
            std::lock_guard lock(link_.mutex_);
            link_.pending_ = std::size_t(std::ptrdiff_t(link_.pending_) + by);
            link_.arrived_.notify_all();
        }
        ScriptedMappingLink& link_;
    };

    /// Records the request and picks its answer.
    Answer take(const std::string& document) {
        std::optional<MappingCommand> command;
        try {
            command = decodeMappingCommand(document);
        } catch (...) {
            command = std::nullopt;
        }
        Responder responder;
        std::size_t index = 0;
        std::optional<Answer> answer;
        {
            std::lock_guard lock(mutex_);
            index = documents_.size();
            documents_.push_back(document);
            commands_.push_back(command);
            arrived_.notify_all();
            if (invalidated_) return linkFailure();
            if (!script_.empty()) {
                answer = std::move(script_.front());
                script_.pop_front();
            } else if (responder_) {
                responder = responder_;
            } else {
                ++snapshot_.revision;
                answer = state(snapshot_);
            }
        }
        if (!answer) answer = responder(command, index);
        if (answer->kind == Answer::Kind::silence || answer->kind == Answer::Kind::held) {
            std::lock_guard lock(mutex_);
            waiting_.push_back(answer->settlement);
        }
        return std::move(*answer);
    }

    const std::optional<runtime::Clock> clock_;
    mutable std::mutex mutex_;
    mutable std::condition_variable arrived_;
    std::deque<Answer> script_;
    Responder responder_;
    MappingStateSnapshot snapshot_;
    std::vector<std::string> documents_;
    std::vector<std::optional<MappingCommand>> commands_;
    std::vector<runtime::Completion<std::string>> waiting_;
    std::size_t pending_ = 0;
    bool interrupted_ = false;
    bool invalidated_ = false;
    InterruptionHandler onInterruption_;
    StateHandler onState_;
};

}  // namespace vantely::testing
