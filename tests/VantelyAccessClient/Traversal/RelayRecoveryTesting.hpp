#pragma once

// The relays a test hands out after a session's relay broke, as the
// service's re-attachment would: both ends of a session that reconnect for
// the same relay epoch meet on one in-memory relay.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "VantelyAccessClient/Traversal/TraversalRelayReplacement.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"

namespace vantely::testing {

/// Each end's n-th reconnect returns relay epoch n: the host gets the first
/// side of that epoch's relay, the controller the second.
class ReplacementRelays {
public:
    ReplacementRelays() : shared_(std::make_shared<Shared>()) {}

    /// The configuration's reconnect operation for the end of `role`.
    std::function<runtime::asio::awaitable<TraversalRelayReplacement>()> reconnect(RelayRole role) const {
        return [shared = shared_, role]() -> runtime::asio::awaitable<TraversalRelayReplacement> {
            co_return shared->next(role);
        };
    }
    /// The relay of `epoch` (made on first use).
    MemoryRelayPair relay(std::uint64_t epoch) const {
        std::lock_guard lock(shared_->mutex);
        return shared_->relays[epoch];
    }
    /// How often the end of `role` reconnected.
    std::uint64_t reconnects(RelayRole role) const {
        std::lock_guard lock(shared_->mutex);
        return shared_->reconnects[role == RelayRole::host ? 0 : 1];
    }

private:
    struct Shared {
        std::mutex mutex;
        std::map<std::uint64_t, MemoryRelayPair> relays;
        std::uint64_t reconnects[2] = {0, 0};

        TraversalRelayReplacement next(RelayRole role) {
            std::lock_guard lock(mutex);
            bool host = role == RelayRole::host;
            std::uint64_t epoch = ++reconnects[host ? 0 : 1];
            auto stream = relays[epoch].end(host ? MemoryRelayPair::first : MemoryRelayPair::second);
            return {std::move(stream), epoch};
        }
    };
    std::shared_ptr<Shared> shared_;
};

}  // namespace vantely::testing
