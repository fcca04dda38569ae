#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Platform/Core/UUID.hpp"
#include "Platform/IPC/ServedConnection.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkMapping/MappingRequestHandling.hpp"
#include "VantelyLinkMapping/MappingXPCBudget.hpp"
#include "VantelyLinkMapping/RequestPipeline.hpp"

namespace vantely {

/// The requests of one admitted connection: refusals for size, form or the
/// process's budget are answered at once (and may overtake earlier answers);
/// everything else goes through the connection's pipeline to the core, and
/// its reply back, in arrival order. Never awaits the core itself.
class MappingXPCHandler : public std::enable_shared_from_this<MappingXPCHandler> {
public:
    /// `connection` names the connection to the core; `replies` is held
    /// weakly, since a connection that has ended takes no more replies.
    MappingXPCHandler(MappingRequestHandling core, UUID connection, std::shared_ptr<MappingXPCBudget> budget,
                      std::shared_ptr<RequestPipeline> pipeline, std::weak_ptr<ipc::ServedConnection> replies);

    /// A request whose document is within `maximumCommandBytes`.
    void request(std::uint32_t requestNumber, const std::string& document);
    /// A request whose document was longer, drained unread.
    void oversizedRequest(std::uint32_t requestNumber) const;

private:
    runtime::asio::awaitable<MappingReply> answer(MappingCommand command) const;
    void send(std::uint32_t requestNumber, const MappingReply& reply) const;

    MappingRequestHandling core_;
    UUID connection_;
    std::shared_ptr<MappingXPCBudget> budget_;
    std::shared_ptr<RequestPipeline> pipeline_;
    std::weak_ptr<ipc::ServedConnection> replies_;
};

}  // namespace vantely
