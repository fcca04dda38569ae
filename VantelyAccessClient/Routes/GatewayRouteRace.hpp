#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Routes/RouteAttempt.hpp"
#include "VantelyAccessClient/Routes/RouteAttemptSpan.hpp"

// Several roads to one host race: each attempt starts after its own delay
// and within its own time limit, the first that connects and proves the
// host wins, the others are stood down and their streams closed, and the
// race then serves as the session's stream by forwarding to the winner.
// Every attempt with a transport is recorded as a span that ends exactly
// once. Instantiated for GatewayPeerIdentity and TemporaryGatewayPeerIdentity.

namespace vantely {

template <class Identity>
class GatewayRouteRace : public std::enable_shared_from_this<GatewayRouteRace<Identity>> {
public:
    struct Options {
        /// Delays, time limits and span times (a virtual clock in tests).
        runtime::Clock clock = runtime::Clock::continuous();
        /// Where the attempts' spans go; the process-wide recorder when empty.
        RouteAttemptSpan::Recorder record;
    };

    static std::shared_ptr<GatewayRouteRace> create(std::vector<RouteAttempt<Identity>> attempts,
                                                    std::function<void(const InternetRouteSelection&)> onSelection,
                                                    std::function<void()> onClose, Options options = {});
    /// Closes.
    ~GatewayRouteRace();
    GatewayRouteRace(const GatewayRouteRace&) = delete;
    GatewayRouteRace& operator=(const GatewayRouteRace&) = delete;

    /// Runs the race once and returns the winner's identity, after
    /// onSelection. With no winner: the error of the latest-listed attempt
    /// that failed, or PairingError::unavailable when every attempt stood
    /// down; the race is then closed. A second run, or one after close:
    /// PeerTLSError::closed. The caller's cancellation reaches every attempt
    /// and closes the race.
    runtime::asio::awaitable<Identity> run();

    /// Runs onClose, then closes every attempt's stream; later calls do nothing.
    void close();

    /// The winner's stream; without a winner receive and send fail with
    /// PeerTLSError::closed, the queries answer nothing and an authorization
    /// deadline closes the race.
    runtime::asio::awaitable<std::optional<Bytes>> receive(std::size_t maximumLength);
    runtime::asio::awaitable<void> send(Bytes bytes, GatewayWritePermit permit);
    void setAuthorizationDeadline(runtime::ContinuousInstant deadline);
    std::optional<GatewayConnectionPath> connectionPath() const;
    std::optional<GatewayTransportBufferSnapshot> transportSnapshot() const;

    /// The six operations as a gateway byte stream holding the race.
    GatewayByteStream stream();

private:
    struct State {
        bool closed = false;
        bool started = false;
        std::optional<UUID> winner;
    };
    struct Outcome;

    GatewayRouteRace(std::vector<RouteAttempt<Identity>> attempts,
                     std::function<void(const InternetRouteSelection&)> onSelection, std::function<void()> onClose,
                     Options options);

    runtime::asio::awaitable<Outcome> runAttempt(std::size_t index);
    runtime::asio::awaitable<typename RouteAttempt<Identity>::Result> boundedStart(
        const RouteAttempt<Identity>& attempt);
    /// The winner's stream while the race is open.
    std::optional<GatewayByteStream> winnerStream() const;

    mutable runtime::LockedState<State> state_;
    std::vector<RouteAttempt<Identity>> attempts_;
    std::function<void(const InternetRouteSelection&)> onSelection_;
    std::function<void()> onClose_;
    Options options_;
};

}  // namespace vantely
