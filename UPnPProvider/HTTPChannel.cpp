/*
 * Runs one request and its response over a new RouterStream. `get` and `post` build the bytes and
 * hand them to `exchange`, which checks the interface and cancellation, starts the stream and lets
 * `drive` carry events to an HTTPExchangeMachine and its actions back. A settled machine decides
 * the result; otherwise `exchange` works out from the stream's expiry and the cancellation token
 * why the events ended.
 */
#include "UPnPProvider/HTTPChannel.hpp"

#include "Platform/Runtime/CancellationToken.hpp"
#include "Platform/Runtime/Task.hpp"
#include "UPnPCore/HTTPRequest.hpp"
#include "UPnPProvider/RouterStream.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

[[noreturn]] void failWith(HTTPChannelReason::Kind kind, bool requestMayHaveArrived, std::string text = {}) {
    throw HTTPChannelFailure(HTTPChannelError{HTTPChannelReason{kind, std::move(text), {}, {}, {}, 0},
                                              requestMayHaveArrived});
}

/// Feeds the stream's events to the machine and performs its actions until
/// it settles or the events end (the stream stopped).
asio::awaitable<void> drive(RouterStream& stream, HTTPExchangeMachine& machine, const Bytes& request) {
    std::optional<HTTPExchangeEvent> event = co_await stream.connect();
    while (event) {
        auto actions = machine.handle(*event);
        // Only a receive action fills this again, so the loop ends once the machine asks for no
        // more data.
        event.reset();
        for (auto action : actions) {
            switch (action) {
            case HTTPExchangeMachine::Action::send: {
                auto sending = stream.send(request);
                co_await std::move(sending);
                break;
            }
            case HTTPExchangeMachine::Action::receive: event = co_await stream.receive(); break;
            case HTTPExchangeMachine::Action::close: stream.stop(); break;
            }
        }
        if (machine.outcome()) co_return;
    }
}

}  // namespace

asio::awaitable<HTTPExchange> HTTPChannel::get(const PinnedEndpoint& endpoint) const {
    auto request = HTTPRequest::get(endpoint.endpoint, HTTPRequest::defaultUserAgent);
    // This is no coroutine: it returns the awaitable of `exchange`, whose by-value parameters keep
    // the bytes and endpoint after the locals here are gone.
    return exchange(*this, request.bytes(), endpoint);
}

asio::awaitable<HTTPExchange> HTTPChannel::post(const SOAPRequest& request, const PinnedEndpoint& endpoint) const {
    auto built = HTTPRequest::soap(endpoint.endpoint, request, HTTPRequest::defaultUserAgent);
    return exchange(*this, built.bytes(), endpoint);
}

asio::awaitable<HTTPExchange> HTTPChannel::exchange(HTTPChannel channel, Bytes request, PinnedEndpoint endpoint) {
    using Kind = HTTPChannelReason::Kind;
    // Checked before a stream exists, so the failure can state that the request was not sent.
    if (endpoint.interfaceIndex != channel.link_.interface().index) failWith(Kind::wrongLink, false);
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    if (token.isCancelled()) failWith(Kind::cancelled, false);

    TransportAddress remote{endpoint.endpoint.address(), endpoint.endpoint.port()};
    HTTPExchangeMachine machine(channel.link_.localAddress(), remote, channel.limits_);
    auto executor = co_await asio::this_coro::executor;
    auto stream = RouterStream::make(executor, channel.link_, remote, channel.clock_);
    // The handler captures its own copy of the stream handle, since cancellation may come at any
    // await below.
    runtime::CancellationRegistration stopping = token.onCancel([stream] { stream->stop(); });
    stream->start(channel.timeout_);
    try {
        co_await drive(*stream, machine, request);
    } catch (...) {
        // After the task's cancellation every await fails; the outcome is settled below.
        if (!token.isCancelled()) throw;
    }
    stopping.reset();
    // The machine's close action or the cancellation handler may have stopped the stream already,
    // so `stop` has to bear a repeated call.
    stream->stop();

    // A settled outcome comes first: a response that was complete before the deadline or a
    // cancellation is still returned.
    if (const auto& outcome = machine.outcome()) {
        if (auto* error = std::get_if<HTTPChannelError>(&*outcome)) throw HTTPChannelFailure(*error);
        co_return std::get<HTTPExchange>(*outcome);
    }
    // Expiry is tested before cancellation, so when both hold the failure reads timedOut.
    if (stream->isExpired()) failWith(Kind::timedOut, machine.requestSent());
    if (token.isCancelled()) failWith(Kind::cancelled, machine.requestSent());
    failWith(Kind::connectionFailed, machine.requestSent(), "connection closed");
}

}  // namespace vantely
