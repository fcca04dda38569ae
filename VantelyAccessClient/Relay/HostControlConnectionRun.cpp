#include <exception>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"
#include "VantelyAccessClient/Relay/HostControlConnectionPrivate.hpp"
#include "VantelyAccessClient/Relay/HostControlEventLoop.hpp"
#include "VantelyAccessClient/Relay/HostControlTimings.hpp"

// The running connection: four loops side by side, and the first of them to
// end ends the run.

namespace vantely {
namespace {

namespace asio = runtime::asio;
namespace events = host_control_events;
using Private = HostControlConnection::Private;

/// A message of the service after the handshake: a record in a binary
/// message of 1 to 32768 bytes, or the pong text.
events::Event eventOf(const net::http::WebSocketMessage& message) {
    std::string_view text = textOf(message.data);
    if (!message.binary) {
        require(text == host_control::pongText, PairingError::invalidProof);
        return events::Pong{};
    }
    require(!text.empty() && text.size() <= host_control::maximumEventBytes, PairingError::capacity);
    return events::Wire{coding::decodeJSON<HostControlEvent>(text, host_control::maximumEventBytes)};
}

asio::awaitable<void> receiveLoop(Private& connection) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    while (!token.isCancelled()) {
        net::http::WebSocketMessage message = co_await connection.receive(PairingError::capacity);
        connection.post(eventOf(message));
    }
}

asio::awaitable<void> pingLoop(Private& connection) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    for (;;) {
        try {
            auto sleeping = connection.options.clock.sleep(HostControlTimings::pingInterval);
            co_await std::move(sleeping);
        } catch (...) {
            if (token.isCancelled()) co_return;
            throw;
        }
        connection.post(events::Ping{});
    }
}

asio::awaitable<void> eventLoop(Private& connection, HostControlConnection::OnOffer onOffer,
                                runtime::ContinuousInstant began) {
    HostControlEventLoop loop(connection, std::move(onOffer), began);
    co_await loop.run();
}

asio::awaitable<void> sourceRefreshLoop(Private& connection) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    auto ended = [&] { return token.isCancelled() || connection.isClosed(); };
    DirectSourceDiscovery::Observe observe = [&connection](std::string localAddress,
                                                            std::vector<std::uint16_t> ports) {
        return connection.observe(DirectSourcePlan{std::move(localAddress), std::move(ports)});
    };
    for (;;) {
        std::optional<std::monostate> signal = co_await connection.sourceRefresh.next();
        if (!signal || ended()) co_return;
        if (!connection.registered().additionalSources) continue;
        auto refreshing = connection.sourceDiscovery.refresh(connection.pendingPlans(), observe);
        bool observed = co_await std::move(refreshing);
        if (ended()) co_return;
        connection.post(events::SourcesFinished{observed});
    }
}

/// Whichever way a loop ends, the connection closes first, so the service
/// sees it go away before the other loops are cancelled.
asio::awaitable<void> closingAtEnd(Private& connection, asio::awaitable<void> loop) {
    try {
        co_await std::move(loop);
    } catch (...) {
        connection.close();
        throw;
    }
    connection.close();
}

}  // namespace

asio::awaitable<void> Private::runLoops(OnOffer onOffer) {
    // One start for the pings and the silence: the event loop's task may
    // first run after the first ping's sleep has begun, or even ended.
    const runtime::ContinuousInstant began = options.clock.now();
    std::vector<asio::awaitable<void>> loops;
    loops.push_back(closingAtEnd(*this, receiveLoop(*this)));
    loops.push_back(closingAtEnd(*this, pingLoop(*this)));
    loops.push_back(closingAtEnd(*this, eventLoop(*this, std::move(onOffer), began)));
    loops.push_back(closingAtEnd(*this, sourceRefreshLoop(*this)));
    auto racing = runtime::race(std::move(loops));
    co_await std::move(racing);
}

asio::awaitable<void> HostControlConnection::run(OnOffer onOffer) {
    auto keepAlive = shared_from_this();
    Private& state = *private_;
    bool refused = state.lifecycle.withLock([](Private::Lifecycle& flags) {
        if (flags.closed || flags.running) return true;
        flags.running = true;
        return false;
    });
    if (refused) throw PeerTLSFailure(PeerTLSError::closed);

    std::exception_ptr failure;
    runtime::CancellationRegistration cancelling;
    runtime::CancellationToken token;
    try {
        token = co_await runtime::currentCancellation();
        cancelling = token.onCancel([&state] { state.close(); });
        co_await state.runLoops(std::move(onOffer));
    } catch (...) {
        failure = std::current_exception();
    }
    cancelling.reset();
    state.close();
    if (failure) std::rethrow_exception(failure);
    // A loop that its cancellation ended quietly does not make the owner's
    // cancelled run a normal end.
    if (token.isCancelled()) runtime::throwTaskCancellation();
}

}  // namespace vantely
