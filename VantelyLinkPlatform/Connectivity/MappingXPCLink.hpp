#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingConnection.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingLink.hpp"

namespace vantely {

/// The mapping link over the local service connection: the role's service
/// socket in the runtime folder, the service started on first connect, its
/// peer checked (this user, our own folder's vantely-link-mapping) before a
/// byte passes. The connection is made by the first request after none; its
/// end, however it came (the service gone, a failed connect or peer check),
/// makes the link forget it, mark itself interrupted and call the
/// interruption handler, and the next request connects (and so starts the
/// service) afresh. A request gets no reply after the time-out, or whose
/// caller is cancelled, fails; its reply is dropped when it comes and the
/// connection stays.
///
/// Any thread. The state sits behind one lock; no handler is called under it.
class MappingXPCLink : public MappingLink, public std::enable_shared_from_this<MappingXPCLink> {
public:
    static constexpr runtime::Clock::duration requestTimeout = std::chrono::seconds(5);

    struct Settings {
        ipc::LocalClientSettings client;
        runtime::Clock::duration timeout = requestTimeout;
        /// Times the requests (and the client's own waits when it starts the service).
        runtime::Clock clock;
        /// The connection's tasks run over it.
        runtime::asio::any_io_executor executor;
    };

    /// The real service of `role`: vantely-link-mapping beside this
    /// executable, the 5 s time-out, the continuous clock, the traversal executor.
    static std::shared_ptr<MappingXPCLink> live(MappingClientRole role);
    static std::shared_ptr<MappingXPCLink> make(Settings settings);

    explicit MappingXPCLink(Settings settings);
    /// Closes the connection; nothing is called back afterwards.
    ~MappingXPCLink() override;
    MappingXPCLink(const MappingXPCLink&) = delete;
    MappingXPCLink& operator=(const MappingXPCLink&) = delete;

    /// Throws MappingServiceFailure: `invalidRequest` for a command over the
    /// service's bound (nothing sent), `unavailable` for no connection, its
    /// end or the time-out; TaskCancelled when the caller is cancelled.
    runtime::asio::awaitable<std::string> request(std::string command) override;
    void setHandlers(InterruptionHandler onInterruption, StateHandler onState) override;
    bool consumeInterruption() override;
    void invalidate() override;

private:
    struct State {
        std::shared_ptr<MappingConnection> connection;
        bool interrupted = false;
        bool invalidated = false;
        bool connectedBefore = false;
        InterruptionHandler onInterruption;
        StateHandler onState;
    };

    /// The connection, made when there is none (nothing once invalidated).
    std::shared_ptr<MappingConnection> currentConnection();
    void deliverState(std::string_view document);
    void connectionEnded(const MappingConnection& connection);

    const Settings settings_;
    runtime::LockedState<State> state_;
};

}  // namespace vantely
