#pragma once

#include <memory>

#include "PCPProvider/PCPRouterClient.hpp"
#include "PortMappingNetwork/NWInterface.hpp"
#include "PortMappingProviders/PCPMappingEventRouter.hpp"

namespace vantely {

/// One shared router client while it runs: the client, the fan-out of its
/// events and the task that runs it. Fixed at creation. The run ends with
/// the session: whoever needs the client holds the session, so a client
/// nobody holds sends nothing more and leaves nothing waiting.
class PCPClientSession {
public:
    /// Starts the event pump and the runner. A checked runner validates the
    /// interface against the client's router first; whatever the run throws
    /// is dropped, and the client's own state then refuses requests or ends
    /// its events.
    PCPClientSession(std::shared_ptr<PCPRouterClient> client, NWInterface interface, bool checked,
                     const runtime::asio::any_io_executor& executor);
    /// Stops the client, asking the router nothing, whether its run has
    /// begun or not; the mapping streams end.
    ~PCPClientSession();
    PCPClientSession(const PCPClientSession&) = delete;
    PCPClientSession& operator=(const PCPClientSession&) = delete;

    const std::shared_ptr<PCPRouterClient>& client() const { return client_; }
    const std::shared_ptr<MappingEventRouter>& events() const { return events_; }

private:
    static runtime::asio::awaitable<void> run(std::shared_ptr<PCPRouterClient> client, NWInterface interface,
                                              bool checked);

    const std::shared_ptr<PCPRouterClient> client_;
    const std::shared_ptr<MappingEventRouter> events_;
    const runtime::Task<void> runner_;
};

}  // namespace vantely
