#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>

#include "PCPCore/PCPConfiguration.hpp"
#include "PCPProvider/PCPRouterClient.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "PortMappingCore/MappingID.hpp"
#include "PortMappingEngine/ProviderContext.hpp"
#include "PortMappingProviders/PCPClientPoolKey.hpp"
#include "PortMappingProviders/PCPClientSession.hpp"

namespace vantely {

/// Makes the PCP/NAT-PMP mappings of one generation that go to one router,
/// over one interface and for one client address share one router client,
/// counts their uses and shuts the client down in the background when the
/// last use is given back. Also hands out the mapping identifiers, unique
/// within the pool. One per run of the network follower; dropping it shuts
/// no client down, but a session it still counts ends its client once
/// nothing else holds it, as a crash would (see PCPClientSession).
class PCPClientPool {
public:
    using Key = PCPClientPoolKey;
    using Session = PCPClientSession;
    using Acquired = std::pair<Key, std::shared_ptr<Session>>;

    /// What the pool's actor, its clients, runners and pumps run on.
    using Environment = PCPRouterClient::Environment;

    /// PCP version 2 first, NAT-PMP allowed, the protocols' retransmission
    /// presets and the provider's timings.
    static PCPConfiguration liveConfiguration();

    /// `serverPort` is the router's (tests point it elsewhere); `checked`
    /// runners validate the interface before running.
    PCPClientPool(Environment environment, PCPConfiguration configuration, std::uint16_t serverPort = pcpServerPort,
                  bool checked = true);

    /// Fixed at creation; any thread.
    const Environment& environment() const { return environment_; }

    /// The session of the context's key, made on first use; counts one use.
    /// Nothing, and nothing counted, when the context has no system interface.
    runtime::asio::awaitable<std::optional<Acquired>> acquire(ProviderContext context);
    /// Gives one use back; the last one removes the session and shuts its
    /// client down in the background. An unknown key is ignored.
    runtime::asio::awaitable<void> release(Key key);
    /// 1, 2, 3, … across all sessions.
    runtime::asio::awaitable<MappingID> nextMappingID();
    /// How many uses the key's session has; nothing when there is none.
    runtime::asio::awaitable<std::optional<int>> users(Key key) const;

private:
    struct Entry {
        std::shared_ptr<Session> session;
        int users = 0;
    };

    const Environment environment_;
    const PCPConfiguration configuration_;
    const std::uint16_t serverPort_;
    const bool checked_;
    runtime::Actor actor_;
    std::unordered_map<Key, Entry> sessions_;
    std::uint64_t lastMapping_ = 0;
};

}  // namespace vantely
