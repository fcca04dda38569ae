#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/GatewayAdmissionLatch.hpp"
#include "VantelyAccessClient/Gateway/GatewayConnectionScope.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/GatewayPeerIdentity.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"
#include "VantelyAccessProtocol/GroupBundle.hpp"

// The service through which every accepted paired peer reaches this
// machine's Screen Sharing server. For each connection it runs the
// host-access handshake within 10 seconds (challenge out, signed proof in,
// lease granted), then opens the loopback connection to the server, checks
// and forwards its RFB banner and relays both ways while the lease's
// admission holds; a local high-performance peer instead gets an 8-byte
// marker and keeps the admitted connection open. It also keeps the policy
// fresh while connections are open: one refresh at a time, shared by every
// caller, every open lease renewed after it, the next one scheduled at four
// fifths of the freshness left (at most 240 s ahead). The durations are in
// GatewayTimings.hpp.

namespace vantely {

class HostGateway : public std::enable_shared_from_this<HostGateway> {
public:
    /// At most this many connections are served at once.
    static constexpr std::size_t connectionLimit = 8;
    /// What a local high-performance peer receives instead of the RFB banner.
    static constexpr std::string_view highPerformanceMarker = "VNLHP001";

    /// What the worker's policy loop reads every second.
    struct PolicyWork {
        /// Accepting, and the admission latch is open.
        bool isOpen = false;
        /// Connections being served whose scope is not closed.
        std::int64_t connectionCount = 0;
        /// When the next refresh is due.
        std::optional<runtime::ContinuousInstant> refreshAt;
        /// Successful refreshes since the on-demand start.
        std::uint64_t checks = 0;
        friend bool operator==(const PolicyWork&, const PolicyWork&) = default;
    };

    static std::shared_ptr<HostGateway> create(std::shared_ptr<HostAccessAuthority> authority,
                                               NativeScreenSharingConnector native, HostAccessClock clock,
                                               runtime::asio::any_io_executor executor);
    /// Closes the admission latch and cancels a refresh in flight.
    ~HostGateway();
    HostGateway(const HostGateway&) = delete;
    HostGateway& operator=(const HostGateway&) = delete;

    /// Stops new connections and closes every registered one; synchronous,
    /// any thread, without entering the gateway's executor.
    void closeAdmission() { admission_.close(); }

    /// Loads the group, refreshes the policy at once and opens; returns the
    /// freshness deadline. GatewayError::closed when shut down or already starting.
    runtime::asio::awaitable<runtime::ContinuousInstant> start();
    /// Loads the group and opens; each connection then refreshes the policy
    /// before its handshake (the after-login worker's mode).
    runtime::asio::awaitable<void> startOnDemand();
    /// Closes the latch and every connection, cancels the refresh and
    /// disables the authority; the gateway can be started again. A cancelled
    /// caller stops waiting; the stop itself goes on.
    runtime::asio::awaitable<void> stop();
    /// stop(), and every later start and serve fails with GatewayError::closed.
    runtime::asio::awaitable<void> shutdown();

    runtime::asio::awaitable<PolicyWork> policyWork();
    /// The shared refresh: joins the one in flight or starts it; returns the
    /// new freshness deadline. A cancelled caller stops only its own wait.
    runtime::asio::awaitable<runtime::ContinuousInstant> refreshPolicy();
    /// Applies and saves a policy from the application; the next refresh is then due at once.
    runtime::asio::awaitable<void> storePolicy(GroupBundle policy);

    /// Serves one accepted peer until its connection ends; returns on a
    /// normal end and throws the reason otherwise.
    runtime::asio::awaitable<void> serve(GatewayByteStream stream, GatewayPeerIdentity identity);

    /// A finished handshake: the native stream (absent for a local high-performance peer) and the lease.
    struct Opened {
        std::optional<GatewayByteStream> stream;
        HostSessionLease lease;
    };

private:
    /// How the refresh in flight ended, read by every caller that waited for it.
    struct RefreshResult {
        std::optional<runtime::ContinuousInstant> deadline;
        std::exception_ptr error;
    };
    struct Refresh {
        UUID id;
        runtime::Task<void> task;
        std::shared_ptr<RefreshResult> result;
    };

    /// A connection just registered, and whether its handshake refreshes the policy first.
    struct Registered {
        std::shared_ptr<GatewayConnectionScope> scope;
        bool onDemandPolicy = false;
    };

    HostGateway(std::shared_ptr<HostAccessAuthority> authority, NativeScreenSharingConnector native,
                HostAccessClock clock, runtime::asio::any_io_executor executor);

    /// Runs `work` on the gateway's executor as a task of its own, which the
    /// caller's cancellation does not reach: a stop or a connection's clean-up
    /// always completes, also for a caller that was cancelled and cannot wait.
    runtime::Task<void> onActor(std::function<runtime::asio::awaitable<void>()> work);
    runtime::Task<void> stopTask();

    // Start and stop, on the actor.
    runtime::asio::awaitable<void> loadAndOpen(bool onDemand, std::optional<runtime::ContinuousInstant>& deadline);
    runtime::asio::awaitable<void> stopOnActor();
    void throwUnlessStartable() const;

    // One connection.
    runtime::asio::awaitable<Registered> registerConnection(UUID id, GatewayByteStream stream);
    runtime::asio::awaitable<void> unregisterConnection(UUID id, std::shared_ptr<GatewayConnectionScope> scope);
    runtime::asio::awaitable<void> runConnection(std::shared_ptr<GatewayConnectionScope> scope,
                                                 GatewayByteStream peer, GatewayPeerIdentity identity,
                                                 bool onDemandPolicy, UUID span);
    runtime::asio::awaitable<Opened> handshake(std::shared_ptr<GatewayConnectionScope> scope, GatewayByteStream peer,
                                               GatewayPeerIdentity identity, bool onDemandPolicy);
    runtime::asio::awaitable<Opened> openNative(std::shared_ptr<GatewayConnectionScope> scope, GatewayByteStream peer,
                                                HostSessionLease lease);
    runtime::asio::awaitable<void> holdHighPerformance(GatewayByteStream peer);

    // The policy refresh.
    runtime::asio::awaitable<runtime::ContinuousInstant> refreshOnActor();
    runtime::asio::awaitable<runtime::ContinuousInstant> performPolicyRefresh(UUID id, std::int64_t generation,
                                                                              std::int64_t epoch);
    runtime::asio::awaitable<void> renewSessions();
    void throwIfObsolete(std::int64_t generation, std::int64_t epoch, const runtime::CancellationToken& token) const;
    void clearRefresh(const UUID& id);

    const std::shared_ptr<HostAccessAuthority> authority_;
    const NativeScreenSharingConnector native_;
    const HostAccessClock clock_;
    runtime::Actor actor_;

    // Touched only on the actor.
    std::map<UUID, std::shared_ptr<GatewayConnectionScope>> connections_;
    bool stopped_ = false;
    bool accepting_ = false;
    bool enabling_ = false;
    std::int64_t generation_ = 0;
    std::optional<Refresh> refresh_;
    bool onDemandPolicy_ = false;
    std::optional<runtime::ContinuousInstant> nextPolicyRefresh_;
    std::uint64_t policyChecks_ = 0;

    GatewayAdmissionLatch admission_;
};

}  // namespace vantely
