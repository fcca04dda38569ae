#pragma once

// Scripted roads for route tests: a gateway byte stream that plays back a
// script and counts its closes, and a road whose connect-and-prove step the
// test answers when it likes. Closing a road's stream fails a start still
// waiting, as closing a real socket would.

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Routes/RouteAttempt.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "tests/VantelyAccessClient/Transport/ScriptedGatewayStream.hpp"

namespace vantely::testing {

/// A scripted stream that also answers the two queries and records the
/// authorization deadlines it was given.
class ScriptedRouteStream {
public:
    explicit ScriptedRouteStream(std::vector<std::optional<Bytes>> replies = {},
                                 std::optional<GatewayConnectionPath> path = std::nullopt,
                                 std::optional<GatewayTransportBufferSnapshot> snapshot = std::nullopt)
        : script_(std::move(replies)), state_(std::make_shared<State>()) {
        state_->path = path;
        state_->snapshot = snapshot;
    }

    /// The stream; `onClose` runs after every close (the road's own hook).
    GatewayByteStream stream(std::function<void()> onClose = nullptr) const {
        GatewayByteStream stream = script_.stream();
        auto state = state_;
        stream.close = [close = std::move(stream.close), onClose = std::move(onClose)] {
            close();
            if (onClose) onClose();
        };
        stream.setAuthorizationDeadline = [state](runtime::ContinuousInstant deadline) {
            std::lock_guard lock(state->mutex);
            state->deadlines.push_back(deadline);
        };
        stream.connectionPath = [state] { return state->path; };
        stream.transportSnapshot = [state] { return state->snapshot; };
        return stream;
    }

    int closeCount() const { return script_.closeCount(); }
    std::vector<std::size_t> asked() const { return script_.asked(); }
    std::vector<Bytes> sent() const { return script_.sent(); }
    std::vector<runtime::ContinuousInstant> deadlines() const {
        std::lock_guard lock(state_->mutex);
        return state_->deadlines;
    }

private:
    struct State {
        mutable std::mutex mutex;
        std::vector<runtime::ContinuousInstant> deadlines;
        std::optional<GatewayConnectionPath> path;
        std::optional<GatewayTransportBufferSnapshot> snapshot;
    };
    ScriptedGatewayStream script_;
    std::shared_ptr<State> state_;
};

/// One road to a host whose start waits until the test answers it (or its
/// stream is closed, which fails it with GatewayError::closed).
template <class Identity>
class ScriptedRoad {
public:
    using Result = typename RouteAttempt<Identity>::Result;

    explicit ScriptedRoad(ScriptedRouteStream stream = ScriptedRouteStream()) : stream_(std::move(stream)) {}

    /// The attempt over this road.
    RouteAttempt<Identity> attempt(std::optional<RouteAttemptDiagnostics::Transport> transport,
                                   runtime::ContinuousClock::duration delay = {},
                                   std::optional<runtime::ContinuousClock::duration> timeout = std::nullopt) const {
        auto answer = answer_;
        auto started = started_;
        RouteAttempt<Identity> attempt;
        attempt.stream = stream_.stream([answer] {
            answer.fail(std::make_exception_ptr(GatewayFailure(GatewayError::closed)));
        });
        attempt.transport = transport;
        attempt.delay = delay;
        attempt.timeout = timeout;
        attempt.start = [answer, started]() -> runtime::asio::awaitable<Result> {
            ++*started;
            Result result = co_await answer.wait();
            co_return result;
        };
        return attempt;
    }

    /// Lets the start return (if it has not ended yet).
    void succeed(Identity identity, InternetRouteSelection selection) const {
        answer_.resume(Result{std::move(identity), std::move(selection)});
    }
    void fail(std::exception_ptr error) const { answer_.fail(std::move(error)); }

    /// How often start began.
    int starts() const { return *started_; }
    const ScriptedRouteStream& stream() const { return stream_; }
    int closeCount() const { return stream_.closeCount(); }

private:
    ScriptedRouteStream stream_;
    runtime::Completion<Result> answer_;
    std::shared_ptr<std::atomic<int>> started_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace vantely::testing
