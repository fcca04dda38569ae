#pragma once

// Both sides of the TCP carrier attachment exchange, run in sequence on one
// connection as the traversal sessions and the host's relay scope run them
// between them. Header-only so that the benchmarks attach the same way as the
// tests. A side that fails closes its connection, as its owner does.

#include <exception>
#include <memory>
#include <utility>

#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPAttachmentProof.hpp"

namespace vantely::testing {

/// The host: challenge, request, checks, answer.
inline runtime::asio::awaitable<void> attachAsHost(std::shared_ptr<PeerTLSConnection> connection,
                                                   TraversalTCPAttachment::HostSessionView session) {
    namespace attachment = TraversalTCPAttachment;
    auto stream = connection->gatewayStream();
    std::exception_ptr failure;
    try {
        Bytes challenge = attachment::makeChallenge();
        auto challenging = attachment::writeFrame(challenge, stream);
        co_await std::move(challenging);
        auto reading = attachment::readFrame(stream);
        Bytes message = co_await std::move(reading);
        Bytes answer = attachment::answerRequest(*connection, attachment::decodeRequest(message), challenge, session);
        auto answering = attachment::writeFrame(std::move(answer), stream);
        co_await std::move(answering);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    connection->close();
    std::rethrow_exception(failure);
}

/// The controller: reads the challenge, writes its request for `epoch`,
/// reads and checks the answer.
inline runtime::asio::awaitable<void> attachAsController(std::shared_ptr<PeerTLSConnection> connection,
                                                         TraversalAuthentication authentication, UUID sessionID,
                                                         std::uint64_t epoch) {
    namespace attachment = TraversalTCPAttachment;
    auto stream = connection->gatewayStream();
    std::exception_ptr failure;
    try {
        auto readingChallenge = attachment::readFrame(stream);
        Bytes challenge = co_await std::move(readingChallenge);
        auto request = attachment::makeRequest(*connection, authentication, sessionID, epoch, challenge);
        auto requesting = attachment::writeFrame(attachment::encodeRequest(request), stream);
        co_await std::move(requesting);
        auto readingAnswer = attachment::readFrame(stream);
        Bytes answer = co_await std::move(readingAnswer);
        attachment::checkAnswer(*connection, answer, authentication, sessionID, epoch, challenge);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return;
    connection->close();
    std::rethrow_exception(failure);
}

}  // namespace vantely::testing
