#pragma once

#include <memory>
#include <optional>

#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/IPC/ServedConnection.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkMapping/MappingObservers.hpp"
#include "VantelyLinkMapping/MappingRequestHandling.hpp"
#include "VantelyLinkMapping/MappingXPCBudget.hpp"

namespace vantely {

/// The admission of the mapping service's connections, after the socket
/// server has checked the peer: at most `maximumConnections` at a time, each
/// registered as an observer and served by its own handler and pipeline. A
/// connection's end removes its observer at once and tells the core behind
/// its pending requests; only then is its place in the budget freed.
class MappingXPCServer {
public:
    /// Pipeline work runs on `executor`.
    MappingXPCServer(runtime::asio::any_io_executor executor, MappingRequestHandling core,
                     std::shared_ptr<MappingObservers> observers, std::shared_ptr<MappingXPCBudget> budget);

    /// Handlers for an admitted connection; nothing refuses it. Bounded work, any thread.
    std::optional<ipc::ConnectionHandlers> shouldAcceptNewConnection(
        const std::shared_ptr<ipc::ServedConnection>& connection) const;

    /// This server as the socket server's admission; the server is copied into it.
    ipc::LocalSocketServer::Admission admission() const;

private:
    runtime::asio::any_io_executor executor_;
    MappingRequestHandling core_;
    std::shared_ptr<MappingObservers> observers_;
    std::shared_ptr<MappingXPCBudget> budget_;
};

}  // namespace vantely
