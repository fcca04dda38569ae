#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "AccessService/Pairing/PairingRequestChecks.hpp"
#include "AccessService/Server/ServiceRoutes.hpp"
#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

// The shape the pairing and sharing endpoints share: one JSON command in,
// one JSON reply out. An oversized body is 413 and a body that is not a
// command 400, both without running anything; a refused command is 200 with
// a `failure` reply, and so is a reply that would exceed what clients read
// (`capacity`).

namespace vantely::service {

struct CommandBounds {
    std::size_t maximumBodyBytes = 0;
    std::size_t maximumReplyBytes = 0;
};

ServiceResponse plainResponse(unsigned status, std::string text);

/// The reply `work` gives, or the `failure` reply of its refusal; a failure
/// of the database is `unavailable`, which the client may retry.
template <class Reply>
asio::awaitable<Reply> replyOrRefusal(asio::awaitable<Reply> work) {
    std::optional<PairingError> refusal;
    try {
        Reply reply = co_await std::move(work);
        co_return reply;
    } catch (const ServiceDatabaseError&) {
        refusal = PairingError::unavailable;
    } catch (...) {
        refusal = refusalOf(std::current_exception());
        if (!refusal) throw;
    }
    co_return Reply{typename Reply::Failure{*refusal}};
}

/// Answers `request` with `answer(Command)`, which returns awaitable<Reply>.
template <class Command, class Reply, class Answer>
asio::awaitable<ServiceResponse> answerCommand(ServiceRequest request, CommandBounds bounds, Answer answer) {
    if (request.body.size() > bounds.maximumBodyBytes)
        co_return plainResponse(413, "The request body is larger than this endpoint accepts.\n");
    std::optional<Command> command;
    try {
        command = coding::decodeJSON<Command>(textOf(request.body), bounds.maximumBodyBytes);
    } catch (const std::exception&) {
        // Nothing of the body is echoed: it may carry a token.
    }
    if (!command) co_return plainResponse(400, "The request body is not a command of this endpoint.\n");
    auto answering = replyOrRefusal<Reply>(answer(std::move(*command)));
    Reply reply = co_await std::move(answering);
    std::string text = coding::canonicalJSON(reply);
    if (text.size() > bounds.maximumReplyBytes)
        text = coding::canonicalJSON(Reply{typename Reply::Failure{PairingError::capacity}});
    co_return ServiceResponse{200, "application/json", bytesOf(text)};
}

}  // namespace vantely::service
