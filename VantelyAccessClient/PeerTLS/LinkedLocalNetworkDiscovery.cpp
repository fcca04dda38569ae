// LinkedLocalNetwork::discoverHosts: a fixed browse window over the
// advertisements of paired local-network hosts.

#include <memory>

#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/PeerTLS/LinkedLocalNetwork.hpp"

namespace vantely {

namespace {

using MatchedHosts = runtime::LockedState<std::set<UUID>>;

/// The wanted hosts among the names present now; names that are no UUID text are someone else's.
std::set<UUID> wantedAmong(const std::vector<std::string>& instanceNames, const std::set<UUID>& wanted) {
    std::set<UUID> seen;
    for (const auto& name : instanceNames)
        if (auto id = UUID::parse(name); id && wanted.contains(*id)) seen.insert(*id);
    return seen;
}

}  // namespace

runtime::asio::awaitable<std::set<UUID>> LinkedLocalNetwork::discoverHosts(std::set<UUID> wanted) {
    return discoverHosts(std::move(wanted), runtime::Clock::continuous(), net::dnssd::browse);
}

runtime::asio::awaitable<std::set<UUID>> LinkedLocalNetwork::discoverHosts(std::set<UUID> wanted,
                                                                            runtime::Clock clock, Browse browse) {
    if (wanted.empty()) co_return std::set<UUID>{};
    // Each report is the whole current set, so a host that left is dropped again.
    auto matched = std::make_shared<MatchedHosts>();
    auto browser = browse(std::string(serviceType), std::string(serviceDomain),
                          [matched, wanted](const std::vector<std::string>& instanceNames) {
                              auto seen = wantedAmong(instanceNames, wanted);
                              matched->withLock([&](std::set<UUID>& hosts) { hosts = std::move(seen); });
                          });
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    runtime::CancellationRegistration stopping = token.onCancel([browser] { browser->stop(); });
    std::set<UUID> found;
    try {
        auto browsing = clock.sleep(browseWindow);
        co_await std::move(browsing);
        found = matched->withLock([](const std::set<UUID>& hosts) { return hosts; });
    } catch (...) {
        // Only a cancelled wait ends early: its answer is nothing, not what was seen so far.
    }
    browser->stop();
    co_return found;
}

}  // namespace vantely
