#pragma once

// In-memory gateway byte streams for the consent front's tests: a duplex
// pipe whose near end the front takes as its upstream while the test plays
// the VNC server on the far end, the fresh upstreams the front opens after
// consent, and a consent prompt the test answers.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsent.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

/// Two connected in-memory stream ends: what one sends, the other receives,
/// in order. Closing either end ends both, as a reset connection does.
class MemoryPipe {
public:
    MemoryPipe() : state_(std::make_shared<State>()) {}

    GatewayByteStream near() const { return end(0); }
    GatewayByteStream far() const { return end(1); }
    bool isClosed() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed;
    }
    /// The near end as a prepared connection; start is counted.
    PreparedNativeScreenSharing prepared() const {
        auto state = state_;
        return {near(), [state] { ++state->starts; }};
    }
    int starts() const { return state_->starts; }
    /// The authorization deadline last set on either end.
    std::optional<runtime::ContinuousInstant> deadline() const {
        std::lock_guard lock(state_->mutex);
        return state_->deadline;
    }

private:
    struct State {
        std::mutex mutex;
        /// Bytes travelling to end 0 and to end 1.
        std::deque<std::uint8_t> inbound[2];
        std::optional<runtime::Completion<void>> reader[2];
        bool closed = false;
        std::optional<runtime::ContinuousInstant> deadline;
        std::atomic<int> starts{0};
    };

    static runtime::asio::awaitable<std::optional<Bytes>> receiveAt(std::shared_ptr<State> state, int side,
                                                                    std::size_t maximumLength) {
        for (;;) {
            runtime::Completion<void> woken;
            std::optional<Bytes> bytes;
            bool closed = false;
            {
                std::lock_guard lock(state->mutex);
                auto& queue = state->inbound[side];
                if (!queue.empty()) {
                    auto end = queue.begin() + static_cast<long>(std::min(maximumLength, queue.size()));
                    bytes.emplace(queue.begin(), end);
                    queue.erase(queue.begin(), end);
                } else if (state->closed) {
                    closed = true;
                } else {
                    state->reader[side] = woken;
                }
            }
            if (bytes) co_return bytes;
            if (closed) throw GatewayFailure(GatewayError::closed);
            auto waiting = woken.wait();
            co_await std::move(waiting);
        }
    }

    static runtime::asio::awaitable<void> sendFrom(std::shared_ptr<State> state, int side, Bytes bytes,
                                                   GatewayWritePermit permit) {
        std::optional<runtime::Completion<void>> reader;
        bool written = false;
        permit.perform([&] {
            std::lock_guard lock(state->mutex);
            if (state->closed) return;
            auto& queue = state->inbound[1 - side];
            queue.insert(queue.end(), bytes.begin(), bytes.end());
            reader = std::exchange(state->reader[1 - side], std::nullopt);
            written = true;
        });
        if (reader) reader->resume();
        if (!written) throw GatewayFailure(GatewayError::closed);
        co_return;
    }

    static void closeBoth(const std::shared_ptr<State>& state) {
        std::optional<runtime::Completion<void>> readers[2];
        {
            std::lock_guard lock(state->mutex);
            state->closed = true;
            for (int side : {0, 1}) readers[side] = std::exchange(state->reader[side], std::nullopt);
        }
        for (auto& reader : readers)
            if (reader) reader->resume();
    }

    GatewayByteStream end(int side) const {
        auto state = state_;
        GatewayByteStream stream;
        stream.receive = [state, side](std::size_t maximumLength) { return receiveAt(state, side, maximumLength); };
        stream.send = [state, side](Bytes bytes, GatewayWritePermit permit) {
            return sendFrom(state, side, std::move(bytes), std::move(permit));
        };
        stream.close = [state] { closeBoth(state); };
        stream.setAuthorizationDeadline = [state](runtime::ContinuousInstant deadline) {
            std::lock_guard lock(state->mutex);
            state->deadline = deadline;
        };
        stream.connectionPath = [] { return std::optional<GatewayConnectionPath>(); };
        stream.transportSnapshot = [] { return std::optional<GatewayTransportBufferSnapshot>(); };
        return stream;
    }

    std::shared_ptr<State> state_;
};

/// The fresh upstreams a front opens, each a new pipe whose far end the test plays.
class ScriptedUpstreams {
public:
    PreparedNativeScreenSharing open() {
        std::lock_guard lock(mutex_);
        pipes_.emplace_back();
        return pipes_.back().prepared();
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return pipes_.size();
    }
    /// The `index`th pipe, once the front has opened it.
    MemoryPipe awaitPipe(std::size_t index) const {
        runtime::testing::waitUntil([&] { return count() > index; }, "a fresh upstream");
        std::lock_guard lock(mutex_);
        return pipes_[index];
    }

private:
    mutable std::mutex mutex_;
    std::vector<MemoryPipe> pipes_;
};

/// A consent prompt that records each question and waits for the test's answer.
class ScriptedPrompt {
public:
    ScriptedPrompt() : state_(std::make_shared<State>()) {}

    std::function<runtime::asio::awaitable<bool>(ConsentRequest)> prompt() const {
        auto state = state_;
        return [state](ConsentRequest request) { return ask(state, request); };
    }
    /// Waits until the front has asked, and returns the question.
    ConsentRequest awaitQuestion() const {
        runtime::testing::waitUntil([&] { return asked(); }, "the consent question");
        std::lock_guard lock(state_->mutex);
        return *state_->request;
    }
    bool asked() const {
        std::lock_guard lock(state_->mutex);
        return state_->request.has_value();
    }
    void answer(bool allowed) const { state_->answer.resume(allowed); }
    /// Whether the question was withdrawn (its task cancelled).
    bool wasWithdrawn() const { return state_->withdrawn; }

private:
    struct State {
        std::mutex mutex;
        std::optional<ConsentRequest> request;
        runtime::Completion<bool> answer;
        std::atomic<bool> withdrawn{false};
    };

    static runtime::asio::awaitable<bool> ask(std::shared_ptr<State> state, ConsentRequest request) {
        {
            std::lock_guard lock(state->mutex);
            state->request = request;
        }
        try {
            auto waiting = state->answer.wait();
            co_return co_await std::move(waiting);
        } catch (const runtime::TaskCancelled&) {
            state->withdrawn = true;
            throw;
        }
    }

    std::shared_ptr<State> state_;
};

}  // namespace vantely::testing
