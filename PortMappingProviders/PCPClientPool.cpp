/*
 * Keeps one counted session per key and does each lookup, count change, insertion and removal as a
 * job on one actor. An acquire raises the count or creates the session at 1, and needs one
 * matching release with the key it returned. The release of the last use erases the entry first
 * and then lets the client shut down in a spawned task.
 */
#include "PortMappingProviders/PCPClientPool.hpp"

#include "PCPCore/RetransmissionPolicy.hpp"
#include "PortMappingProviders/PCPProviderTimings.hpp"

namespace vantely {

PCPConfiguration PCPClientPool::liveConfiguration() {
    namespace timings = pcp_provider_timings;
    return PCPConfiguration(WireProtocol::pcp(PCPVersion::v2), true, RetransmissionPolicy::pcp(),
                            RetransmissionPolicy::natPMP(), timings::maximumLifetime, timings::maximumErrorWait,
                            timings::restartRenewalWindow, timings::restartCooldown);
}

// The actor takes its executor from the member, since the parameter has been moved from by then;
// environment_ therefore has to stay declared before actor_.
PCPClientPool::PCPClientPool(Environment environment, PCPConfiguration configuration, std::uint16_t serverPort,
                             bool checked)
    : environment_(std::move(environment)),
      configuration_(std::move(configuration)),
      serverPort_(serverPort),
      checked_(checked),
      actor_(environment_.executor) {}

runtime::asio::awaitable<std::optional<PCPClientPool::Acquired>> PCPClientPool::acquire(ProviderContext context) {
    return actor_.run([this, context = std::move(context)]() -> runtime::asio::awaitable<std::optional<Acquired>> {
        if (!context.systemInterface) co_return std::nullopt;
        Key key{context.generation, context.router.address, context.router.interface.name, context.clientAddress};
        if (auto found = sessions_.find(key); found != sessions_.end()) {
            ++found->second.users;
            co_return Acquired{std::move(key), found->second.session};
        }
        // The client is built from the first context that asks for this key; later acquires with
        // an equal key reuse it, whatever else their contexts hold.
        auto client =
            PCPRouterClient::make(environment_, context.router, context.clientAddress, configuration_, serverPort_);
        auto session =
            std::make_shared<Session>(std::move(client), *context.systemInterface, checked_, environment_.executor);
        // Key and session are copied into the map because the return below moves both away.
        // Nothing suspends between the lookup and this insertion, so two first uses cannot each
        // make a client.
        sessions_.emplace(key, Entry{session, 1});
        co_return Acquired{std::move(key), std::move(session)};
    });
}

runtime::asio::awaitable<void> PCPClientPool::release(Key key) {
    return actor_.run([this, key = std::move(key)]() -> runtime::asio::awaitable<void> {
        auto found = sessions_.find(key);
        if (found == sessions_.end()) co_return;
        // With two uses, one is left and the session stays; with one, the count is not lowered to
        // 0 but the whole entry goes.
        if (found->second.users >= 2) {
            --found->second.users;
            co_return;
        }
        auto session = std::move(found->second.session);
        sessions_.erase(found);
        // Nobody waits for the deletions: a new use of the key gets a new
        // client at once. The shutdown holds the session, whose end would
        // stop the client before the router answered.
        runtime::spawn(environment_.executor, [session]() -> runtime::asio::awaitable<void> {
            auto shutdown = session->client()->shutdown(pcp_provider_timings::shutdownWithin);
            co_await std::move(shutdown);
        });
    });
}

runtime::asio::awaitable<MappingID> PCPClientPool::nextMappingID() {
    return actor_.run([this]() -> runtime::asio::awaitable<MappingID> { co_return MappingID(++lastMapping_); });
}

runtime::asio::awaitable<std::optional<int>> PCPClientPool::users(Key key) const {
    return actor_.run([this, key = std::move(key)]() -> runtime::asio::awaitable<std::optional<int>> {
        auto found = sessions_.find(key);
        if (found == sessions_.end()) co_return std::nullopt;
        co_return found->second.users;
    });
}

}  // namespace vantely
