#pragma once

// A gateway byte stream that a test scripts: receives are answered with the
// replies the test supplies (waiting until there is one), sends are recorded
// and, while held, wait until the test lets them through one by one.

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely::testing {

class BenchmarkScriptedStream {
    // First, so that the members below can use its deduced result.
    template <class Body>
    auto locked(Body body) const {
        std::lock_guard lock(mutex_);
        return body();
    }

public:
    /// Sends wait for `releaseSend()` from now on.
    void holdSends() {
        locked([&] { holding_ = true; });
    }
    /// Runs on every send, before it is recorded (outside the lock).
    void onSend(std::function<void(const Bytes&)> observe) { observe_ = std::move(observe); }

    /// Answers the oldest waiting receive, or the next one; nothing ends the stream.
    void supply(std::optional<Bytes> reply) {
        std::optional<runtime::Completion<std::optional<Bytes>>> waiting;
        locked([&] {
            if (receivers_.empty()) {
                replies_.push_back(std::move(reply));
                return;
            }
            waiting = receivers_.front();
            receivers_.pop_front();
        });
        if (waiting) waiting->resume(std::move(reply));
    }
    /// Lets the oldest held send finish.
    void releaseSend() {
        std::optional<runtime::Completion<void>> held;
        locked([&] {
            held = heldSends_.front();
            heldSends_.pop_front();
        });
        held->resume();
    }

    std::size_t heldSendCount() const {
        return locked([&] { return heldSends_.size(); });
    }
    std::size_t waitingReceiveCount() const {
        return locked([&] { return receivers_.size(); });
    }
    std::vector<Bytes> sent() const {
        return locked([&] { return sent_; });
    }
    std::vector<std::size_t> askedLengths() const {
        return locked([&] { return asked_; });
    }

    GatewayByteStream stream() {
        GatewayByteStream stream;
        stream.receive = [this](std::size_t maximumLength) -> runtime::asio::awaitable<std::optional<Bytes>> {
            std::optional<std::optional<Bytes>> ready;
            runtime::Completion<std::optional<Bytes>> waiting;
            locked([&] {
                asked_.push_back(maximumLength);
                if (replies_.empty()) {
                    receivers_.push_back(waiting);
                    return;
                }
                ready = std::move(replies_.front());
                replies_.pop_front();
            });
            if (ready) co_return std::move(*ready);
            auto waited = waiting.wait();
            co_return co_await std::move(waited);
        };
        stream.send = [this](Bytes bytes, GatewayWritePermit) -> runtime::asio::awaitable<void> {
            if (observe_) observe_(bytes);
            std::optional<runtime::Completion<void>> held;
            locked([&] {
                sent_.push_back(std::move(bytes));
                if (holding_) held = heldSends_.emplace_back();
            });
            if (held) co_await held->wait();
        };
        stream.close = [] {};
        return stream;
    }

private:
    mutable std::mutex mutex_;
    bool holding_ = false;
    std::function<void(const Bytes&)> observe_;
    std::deque<std::optional<Bytes>> replies_;
    std::deque<runtime::Completion<std::optional<Bytes>>> receivers_;
    std::deque<runtime::Completion<void>> heldSends_;
    std::vector<Bytes> sent_;
    std::vector<std::size_t> asked_;
};

}  // namespace vantely::testing
