/*
 * Settles one exchange purely from the events it is given. The normal path is Ready, which checks
 * the addresses and releases the request, then one or more Received, which feed the parser until
 * `finishResponse` judges the result. `requestSent_` separates the two phases and `outcome_` ends
 * them. Only `finishResponse` and `fail` set the outcome, and both then answer with close.
 */
#include "UPnPProvider/HTTPExchangeMachine.hpp"

namespace vantely {
namespace {

using Kind = HTTPChannelReason::Kind;

HTTPChannelReason reasonOf(Kind kind) { return HTTPChannelReason{kind, {}, {}, {}, {}, 0}; }

HTTPChannelReason connectionFailed(std::string text) {
    auto reason = reasonOf(Kind::connectionFailed);
    reason.text = std::move(text);
    return reason;
}

HTTPChannelReason malformed(HTTPParseError error) {
    auto reason = reasonOf(Kind::malformedResponse);
    reason.parseError = std::move(error);
    return reason;
}

std::optional<InternetAddress> addressOf(const std::optional<TransportAddress>& endpoint) {
    if (!endpoint) return std::nullopt;
    return endpoint->address;
}

}  // namespace

std::vector<HTTPExchangeMachine::Action> HTTPExchangeMachine::handle(const HTTPExchangeEvent& event) {
    if (outcome_) return {};
    if (auto* ready = std::get_if<HTTPExchangeEvents::Ready>(&event)) return onReady(*ready);
    if (auto* received = std::get_if<HTTPExchangeEvents::Received>(&event)) return onReceived(*received);
    // Waiting settles the exchange just as Failed does; the machine does not wait for the
    // connection to recover.
    if (auto* waiting = std::get_if<HTTPExchangeEvents::Waiting>(&event))
        return fail(connectionFailed(waiting->text), requestSent_);
    return fail(connectionFailed(std::get<HTTPExchangeEvents::Failed>(event).text), requestSent_);
}

std::vector<HTTPExchangeMachine::Action> HTTPExchangeMachine::onReady(const HTTPExchangeEvents::Ready& ready) {
    // A repeated Ready must not send the request a second time.
    if (requestSent_) return {};
    // The local port is the kernel's choice; the remote port is the endpoint's.
    bool expected = ready.local && ready.local->address == local_ && ready.remote && *ready.remote == remote_;
    if (!expected) {
        auto reason = reasonOf(Kind::diverted);
        reason.local = addressOf(ready.local);
        reason.remote = addressOf(ready.remote);
        return fail(std::move(reason), false);
    }
    // Set before the send is carried out, so a send that breaks off partway is still reported as
    // one that may have arrived.
    requestSent_ = true;
    return {Action::send, Action::receive};
}

std::vector<HTTPExchangeMachine::Action> HTTPExchangeMachine::onReceived(
    const HTTPExchangeEvents::Received& received) {
    if (!requestSent_) return fail(connectionFailed("data before the request was sent"), false);
    bool complete = false;
    try {
        complete = parser_.consume(received.bytes);
    } catch (const HTTPParseFailure& failure) {
        return fail(malformed(failure.error()), true);
    }
    // A complete response ends the exchange without waiting for the peer to close. At the end of
    // the stream `finish` decides whether the bytes so far make a response.
    if (complete || received.endOfStream) return finishResponse();
    return {Action::receive};
}

std::vector<HTTPExchangeMachine::Action> HTTPExchangeMachine::finishResponse() {
    HTTPResponse response;
    try {
        response = parser_.finish();
    } catch (const HTTPParseFailure& failure) {
        return fail(malformed(failure.error()), requestSent_);
    }
    // Redirects are never followed: a router must not send the client elsewhere.
    if (response.statusCode >= 300 && response.statusCode <= 399) {
        // A 301 ends here as a failure, while a 404 or 500 passes on as a successful exchange for
        // the caller to judge.
        auto reason = reasonOf(Kind::redirectRefused);
        reason.statusCode = response.statusCode;
        return fail(std::move(reason), requestSent_);
    }
    // `onReady` has already matched the connection's local address against `local_`, so it can be
    // reported as the real one.
    outcome_ = HTTPExchange{std::move(response), local_};
    return {Action::close};
}

std::vector<HTTPExchangeMachine::Action> HTTPExchangeMachine::fail(HTTPChannelReason reason,
                                                                   bool requestMayHaveArrived) {
    outcome_ = HTTPChannelError{std::move(reason), requestMayHaveArrived};
    return {Action::close};
}

}  // namespace vantely
