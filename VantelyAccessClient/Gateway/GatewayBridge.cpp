#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely {

namespace {

using Direction = GatewayStreamDiagnostics::Direction;
using Outcome = GatewayStreamDiagnostics::Outcome;

/// Runs the finishing action for whichever child ends first.
class RelayEnd {
public:
    explicit RelayEnd(std::function<void()> onFinish) : onFinish_(std::move(onFinish)) {}

    void reached() {
        if (!reached_.exchange(true)) onFinish_();
    }

private:
    std::function<void()> onFinish_;
    std::atomic<bool> reached_{false};
};

/// One child of the bridge: it ends the connection before its end lets the
/// bridge cancel the other children, so they stop on a closed connection.
runtime::asio::awaitable<void> endingRelay(std::shared_ptr<RelayEnd> end, runtime::asio::awaitable<void> child) {
    try {
        co_await std::move(child);
    } catch (...) {
        end->reached();
        throw;
    }
    end->reached();
}

}  // namespace

runtime::asio::awaitable<void> bridgeGatewayStreams(std::shared_ptr<GatewayStreamDiagnostics> diagnostics,
                                                    GatewayByteStream peer, GatewayByteStream native,
                                                    GatewayWritePermit permit, std::function<void()> onFinish) {
    auto end = std::make_shared<RelayEnd>(std::move(onFinish));
    std::exception_ptr failure;
    try {
        auto token = co_await runtime::currentCancellation();
        std::vector<runtime::asio::awaitable<void>> children;
        children.push_back(endingRelay(end, diagnostics->pump(peer, native, permit, Direction::peerToNative)));
        children.push_back(endingRelay(end, diagnostics->pump(native, peer, permit, Direction::nativeToPeer)));
        children.push_back(endingRelay(end, diagnostics->sampleTransports(native, peer)));
        auto relaying = runtime::race(std::move(children));
        co_await std::move(relaying);
        // The sampler ends quietly when cancelled and may be the first to
        // end: a cancelled relay still ends as cancelled.
        if (token.isCancelled()) runtime::throwTaskCancellation();
    } catch (...) {
        failure = std::current_exception();
    }
    // A child cancelled before it began never reached its own end.
    end->reached();
    if (failure) std::rethrow_exception(failure);
}

runtime::asio::awaitable<void> bridgeReportedGatewayStreams(std::shared_ptr<GatewayStreamDiagnostics> diagnostics,
                                                            GatewayByteStream peer, GatewayByteStream native,
                                                            GatewayWritePermit permit, std::function<void()> close) {
    diagnostics->report(Outcome::started, nullptr, diagnostics->clock().now());
    std::optional<runtime::CancellationToken> token;
    std::exception_ptr failure;
    try {
        token = co_await runtime::currentCancellation();
        auto closing = token->onCancel(close);
        auto bridging = bridgeGatewayStreams(diagnostics, std::move(peer), std::move(native), std::move(permit), close);
        co_await std::move(bridging);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        diagnostics->report(Outcome::succeeded, nullptr, diagnostics->clock().now());
        co_return;
    }
    // Without a token the first await failed: only the task's cancellation
    // does that, and the relay never began to end the connection itself.
    if (!token) close();
    bool cancelled = !token || token->isCancelled() || runtime::isTaskCancellation(failure);
    diagnostics->report(cancelled ? Outcome::cancelled : Outcome::failed, failure, diagnostics->clock().now());
    std::rethrow_exception(failure);
}

}  // namespace vantely
