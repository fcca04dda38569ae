#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"

// Until when each Mac of the user's device groups can be reached through the
// service. A probe asks the service to resolve the paired route to the Mac;
// a direct offer that passes the resolver's checks makes the host's presence
// lease expiry the answer, and anything else means "not available". Answers
// are cached: one probe of a target per 60 seconds, a probe under way is
// shared by every caller asking about its target, and at most 4 probes run
// at once. Nothing is kept on disk. Calls never fail; a cancelled caller
// gets nothing, while probes already started go on and are recorded by the
// next caller.

namespace vantely {

class LinkedDeviceAvailability : public std::enable_shared_from_this<LinkedDeviceAvailability> {
public:
    using WallClock = std::function<std::chrono::system_clock::time_point()>;

    /// One host within one group, with its signing key: the same host with
    /// another key is another target.
    struct Target {
        UUID groupID;
        UUID hostID;
        Bytes publicKey;
        friend auto operator<=>(const Target&, const Target&) = default;
    };

    static constexpr std::size_t maximumProbesInFlight = 4;
    static constexpr std::size_t batchSize = 4;
    static constexpr std::chrono::seconds probeSpacing{60};

    /// Probes run on `executor`'s background tasks; `now` is the clock of
    /// every cache decision and of the probes' signed requests.
    static std::shared_ptr<LinkedDeviceAvailability> create(PairingSigner signer, RendezvousTransport transport,
                                                            WallClock now,
                                                            runtime::asio::any_io_executor executor);

    ~LinkedDeviceAvailability();
    LinkedDeviceAvailability(const LinkedDeviceAvailability&) = delete;
    LinkedDeviceAvailability& operator=(const LinkedDeviceAvailability&) = delete;

    /// The hosts of every Mac member of `groups` that are available now, by
    /// host id, probed in batches of 4.
    runtime::asio::awaitable<std::map<UUID, std::chrono::system_clock::time_point>> availability(
        std::vector<VerifiedDeviceGroup> groups);
    /// Until when `host`, reached as `hostID` in `groupID`, is available;
    /// nothing when no current availability is known.
    runtime::asio::awaitable<std::optional<std::chrono::system_clock::time_point>> availableUntil(
        UUID groupID, UUID hostID, PairingDevice host);

private:
    struct State;
    LinkedDeviceAvailability(PairingSigner signer, RendezvousTransport transport, WallClock now,
                             runtime::asio::any_io_executor executor);
    std::unique_ptr<State> state_;
};

}  // namespace vantely
