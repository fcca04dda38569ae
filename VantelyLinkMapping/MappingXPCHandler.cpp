/*
 * Decodes request documents, admits them against the shared budget and queues them for the core,
 * answering under the client's request number. Refusals are sent directly from the call that
 * brought the request, while admitted commands are answered inside the pipeline, where the budget
 * place is returned only after the reply was handed over. Replies go out through a weak reference
 * and are dropped once the connection object is gone.
 */
#include "VantelyLinkMapping/MappingXPCHandler.hpp"

#include <exception>
#include <optional>
#include <utility>

#include "VantelyLinkMapping/MappingReplyDocument.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

MappingReply mappingHandlerFailure(MappingServiceError error) { return MappingReply{MappingReply::Failure{error}}; }

}  // namespace

MappingXPCHandler::MappingXPCHandler(MappingRequestHandling core, UUID connection,
                                     std::shared_ptr<MappingXPCBudget> budget,
                                     std::shared_ptr<RequestPipeline> pipeline,
                                     std::weak_ptr<ipc::ServedConnection> replies)
    : core_(std::move(core)),
      connection_(connection),
      budget_(std::move(budget)),
      pipeline_(std::move(pipeline)),
      replies_(std::move(replies)) {}

void MappingXPCHandler::request(std::uint32_t requestNumber, const std::string& document) {
    std::optional<MappingCommand> command;
    try {
        // Decoding comes before admission, so a malformed document is refused without taking a
        // place in the budget.
        command = decodeMappingCommand(document);
    } catch (const std::exception&) {
        send(requestNumber, mappingHandlerFailure(MappingServiceError::invalidRequest));
        return;
    }
    if (!budget_->admitRequest()) {
        send(requestNumber, mappingHandlerFailure(MappingServiceError::unavailable));
        return;
    }
    // The shared self keeps the handler alive until this queued unit has run, even when the
    // connection ends first.
    pipeline_->enqueue([self = shared_from_this(), requestNumber,
                        command = std::move(*command)]() -> asio::awaitable<void> {
        MappingReply reply = co_await self->answer(command);
        self->send(requestNumber, reply);
        self->budget_->requestAnswered();
    });
}

void MappingXPCHandler::oversizedRequest(std::uint32_t requestNumber) const {
    send(requestNumber, mappingHandlerFailure(MappingServiceError::invalidRequest));
}

// Turns a std::exception from the core into an unavailable reply, so the queued unit still reaches
// its send and budget release.
asio::awaitable<MappingReply> MappingXPCHandler::answer(MappingCommand command) const {
    try {
        auto handling = core_.handle(std::move(command), connection_);
        MappingReply reply = co_await std::move(handling);
        co_return reply;
    } catch (const std::exception&) {
        // The core answers every command; should it fail all the same, the
        // request still gets its one answer and frees its place in the budget.
    }
    co_return mappingHandlerFailure(MappingServiceError::unavailable);
}

void MappingXPCHandler::send(std::uint32_t requestNumber, const MappingReply& reply) const {
    if (auto replies = replies_.lock()) replies->reply(requestNumber, mappingReplyDocument(reply));
}

}  // namespace vantely
