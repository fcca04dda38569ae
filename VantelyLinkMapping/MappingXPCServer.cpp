/*
 * Builds what one connection needs: a random id, a pipeline, a handler and an observer entry, tied
 * together by the callbacks returned to the socket server. The id is what links the connection's
 * commands, its observer and its final disconnect notice. Connections share the core, the
 * observers and the budget, but each has a pipeline of its own.
 */
#include "VantelyLinkMapping/MappingXPCServer.hpp"

#include <exception>
#include <utility>

#include "Platform/Core/UUID.hpp"
#include "VantelyLinkMapping/MappingXPCHandler.hpp"
#include "VantelyLinkMapping/RequestPipeline.hpp"

namespace vantely {

namespace asio = runtime::asio;

MappingXPCServer::MappingXPCServer(asio::any_io_executor executor, MappingRequestHandling core,
                                   std::shared_ptr<MappingObservers> observers,
                                   std::shared_ptr<MappingXPCBudget> budget)
    : executor_(std::move(executor)),
      core_(std::move(core)),
      observers_(std::move(observers)),
      budget_(std::move(budget)) {}

std::optional<ipc::ConnectionHandlers> MappingXPCServer::shouldAcceptNewConnection(
    const std::shared_ptr<ipc::ServedConnection>& connection) const {
    // Admission comes first, so a refused connection creates no pipeline and registers no
    // observer.
    if (!budget_->admitConnection()) return std::nullopt;
    const UUID id = UUID::random();
    auto pipeline = std::make_shared<RequestPipeline>(executor_);
    auto handler = std::make_shared<MappingXPCHandler>(core_, id, budget_, pipeline, connection);
    observers_->add(id, MappingObserverProxy{connection});

    ipc::ConnectionHandlers handlers;
    handlers.request = [handler](std::uint32_t requestNumber, std::string document) {
        handler->request(requestNumber, document);
    };
    handlers.oversizedRequest = [handler](std::uint32_t requestNumber) { handler->oversizedRequest(requestNumber); };
    // Captures the parts it needs rather than the server, so it does not depend on the server
    // object's lifetime.
    handlers.ended = [observers = observers_, pipeline, disconnected = core_.disconnected, id, budget = budget_] {
        observers->remove(id);
        // Queued behind the requests already accepted, so the core hears of the disconnect after
        // their commands and the connection's place stays taken until then.
        pipeline->enqueue([disconnected, id, budget]() -> asio::awaitable<void> {
            try {
                auto telling = disconnected(id);
                co_await std::move(telling);
            } catch (const std::exception&) {
                // The core never fails here; should it, the place is freed all the same,
                // or a few such ends would lock every client out.
            }
            budget->connectionEnded();
        });
    };
    return handlers;
}

ipc::LocalSocketServer::Admission MappingXPCServer::admission() const {
    return [server = *this](std::shared_ptr<ipc::ServedConnection> connection) {
        return server.shouldAcceptNewConnection(connection);
    };
}

}  // namespace vantely
