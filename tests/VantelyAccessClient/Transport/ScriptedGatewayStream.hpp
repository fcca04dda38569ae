/*
 * Builds a GatewayByteStream whose receive, send and close callbacks share one reference-counted
 * state with the object that made it, so a test can give the stream away and still read what was
 * done to it. A receive takes the next scripted reply, a send adds to a log, and a close counts
 * itself and then resumes the completion that receives wait on once the script is empty.
 */
#pragma once

// A gateway byte stream that plays back scripted replies and records what it
// was asked; once the script is used up a receive waits until the stream is
// closed, like a silent peer.

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely::testing {

class ScriptedGatewayStream {
public:
    explicit ScriptedGatewayStream(std::vector<std::optional<Bytes>> replies = {})
        : state_(std::make_shared<State>()) {
        state_->replies.assign(replies.begin(), replies.end());
    }

    GatewayByteStream stream() const {
        auto state = state_;
        GatewayByteStream stream;
        stream.receive = [state](std::size_t maximumLength) -> runtime::asio::awaitable<std::optional<Bytes>> {
            // The outer optional tells whether the script had an entry, the inner one is the entry
            // itself. A scripted nullopt is therefore returned to the caller, while an empty
            // script leads to the wait below.
            std::optional<std::optional<Bytes>> reply;
            {
                // The lock ends with this block, before the coroutine can suspend; held across the
                // wait, it would block sends and the accessors.
                std::lock_guard lock(state->mutex);
                state->asked.push_back(maximumLength);
                if (!state->replies.empty()) {
                    reply = std::move(state->replies.front());
                    state->replies.pop_front();
                }
            }
            if (reply) co_return std::move(*reply);
            co_await state->closed.wait();
            throw GatewayFailure(GatewayError::closed);
        };
        stream.send = [state](Bytes bytes, GatewayWritePermit permit) -> runtime::asio::awaitable<void> {
            bool written = permit.perform([&] {
                std::lock_guard lock(state->mutex);
                state->sent.push_back(std::move(bytes));
            });
            if (!written) throw GatewayFailure(GatewayError::closed);
            co_return;
        };
        stream.close = [state] {
            ++state->closeCount;
            state->closed.resume();
        };
        return stream;
    }

    std::vector<std::size_t> asked() const {
        std::lock_guard lock(state_->mutex);
        return state_->asked;
    }
    std::vector<Bytes> sent() const {
        std::lock_guard lock(state_->mutex);
        return state_->sent;
    }
    int closeCount() const { return state_->closeCount; }

private:
    struct State {
        std::mutex mutex;
        std::deque<std::optional<Bytes>> replies;
        std::vector<std::size_t> asked;
        std::vector<Bytes> sent;
        std::atomic<int> closeCount{0};
        runtime::Completion<> closed;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vantely::testing
