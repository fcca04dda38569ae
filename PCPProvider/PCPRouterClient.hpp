#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>

#include "PCPCore/RandomGenerator.hpp"
#include "PCPCore/RouterSession.hpp"
#include "PCPProvider/DatagramChannel.hpp"
#include "PCPProvider/PCPClientError.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"

// The input and output of one router session: one datagram channel to the
// router's server port while it runs, the continuous clock at every step, a
// random source, a timer for the session's next deadline, and the session's
// events on an unbounded stream. It runs once; its orderly shutdown asks the
// router to delete every mapping and reports what became of each. It logs
// nothing.

namespace vantely {

/// PCP and NAT-PMP share this port on the router (RFC 6887 section 19.1).
inline constexpr std::uint16_t pcpServerPort = 5351;

class PCPRouterClient : public std::enable_shared_from_this<PCPRouterClient> {
public:
    using Outcomes = std::unordered_map<MappingID, DeletionOutcome>;
    using Endpoint = std::pair<InternetAddress, std::uint16_t>;

    /// What the client runs on: its actor's and channel's executor, and the
    /// clock its timers sleep on.
    struct Environment {
        runtime::asio::any_io_executor executor;
        runtime::Clock clock = runtime::Clock::continuous();
    };

    /// The client address is the router's local address when none is given;
    /// the random source is the system's when none is given. Opens nothing.
    static std::shared_ptr<PCPRouterClient> make(Environment environment, Router router,
                                                 std::optional<InternetAddress> clientAddress,
                                                 PCPConfiguration configuration,
                                                 std::uint16_t serverPort = pcpServerPort,
                                                 std::unique_ptr<RandomGenerator> generator = nullptr);

    // Fixed at construction; any thread.
    const Router& router() const { return router_; }
    const InternetAddress& clientAddress() const { return clientAddress_; }
    /// One consumer; finishes when the client ends.
    const runtime::AsyncStream<SessionEvent>& events() const { return events_; }

    /// Throws PCPClientFailure with interfaceMismatch (not the router's
    /// interface by index and name) or invalidClientAddress (another family
    /// than the router's, or an IPv6 address that is not global). Any thread.
    void validate(const NWInterface& interface) const;

    /// Validates the interface, then runs pinned to it; a refused interface
    /// leaves the client able to run.
    runtime::asio::awaitable<void> run(NWInterface interface);
    /// Drives the session until the channel's stream ends: returns when the
    /// shutdown or stop() stopped it; throws PCPClientFailure (alreadyRan,
    /// notRunning, pathUnavailable, socketFailed) or, when its task is
    /// cancelled, TaskCancelled, with the socket closed. A run cancelled
    /// before it began ends the client all the same.
    runtime::asio::awaitable<void> runPinnedTo(std::optional<NWInterface> interface);

    /// The socket's local address and port while running.
    runtime::asio::awaitable<std::optional<Endpoint>> localEndpoint();
    /// Throw PCPClientFailure: notRunning once ended or shutting down (release:
    /// once ended), session when the session refuses.
    runtime::asio::awaitable<void> add(DesiredMapping desired);
    runtime::asio::awaitable<void> removeLeftover(DesiredMapping desired);
    runtime::asio::awaitable<void> release(MappingID id);
    runtime::asio::awaitable<void> reprobe();
    runtime::asio::awaitable<std::optional<MappingStatus>> status(MappingID id);
    runtime::asio::awaitable<bool> routerMayHoldMapping(MappingID id);
    runtime::asio::awaitable<ServerState> serverState();

    /// Deletes every mapping on the router and waits for the answers up to
    /// `within`, then stops the channel. One shutdown per client: later and
    /// concurrent callers get the first one's outcomes, and its `within` is
    /// the one that counts. Cannot fail: a caller cancelled before or while it
    /// waits still gets the outcomes, and the shutdown runs to its end.
    runtime::asio::awaitable<Outcomes> shutdown(runtime::Clock::duration within);
    /// Ends the client at once, asking the router nothing: the channel
    /// stopped, a shutdown in progress cut short, the events finished, and a
    /// run not begun yet refused (notRunning). Any thread.
    void stop();

private:
    struct Idle {};
    struct Starting {
        std::shared_ptr<DatagramChannel> channel;
    };
    struct Running {
        std::shared_ptr<DatagramChannel> channel;
    };
    struct Ended {};
    using Phase = std::variant<Idle, Starting, Running, Ended>;

    struct ShutdownState {
        /// Absent until a shutdown begins; then the mappings whose outcome is still due.
        std::optional<std::unordered_set<MappingID>> pending;
        Outcomes outcomes;
        std::optional<runtime::Completion<void>> waiter;

        /// Every mapping still pending is unconfirmed.
        Outcomes settle();
    };

    PCPRouterClient(Environment environment, Router router, std::optional<InternetAddress> clientAddress,
                    PCPConfiguration configuration, std::uint16_t serverPort,
                    std::unique_ptr<RandomGenerator> generator);

    runtime::asio::awaitable<void> runOnActor(std::optional<NWInterface> interface);
    /// The run's failure, or nothing when the channel's stream finished.
    runtime::asio::awaitable<std::optional<PCPClientError>> consume(std::shared_ptr<DatagramChannel> channel);
    void handle(const DatagramChannel::Event::Datagram& datagram);
    runtime::asio::awaitable<void> performShutdown(runtime::Clock::duration within);
    Outcomes outcomesWithoutRouter() const;

    template <class Step>
    runtime::asio::awaitable<void> step(bool refusedWhileShuttingDown, Step stepOfSession);
    void refuseUnlessRunning(bool refusedWhileShuttingDown) const;
    void apply(SessionOutput output);
    void record(const SessionEvent& event);
    void scheduleTimer();
    void tick();
    void resumeShutdownWaiter();
    void end();
    /// Ends the client on its actor unless a run began meanwhile.
    void endUnstarted();
    std::shared_ptr<DatagramChannel> channel() const;

    const runtime::asio::any_io_executor executor_;
    const runtime::Clock clock_;
    runtime::Actor actor_;
    const Router router_;
    const InternetAddress clientAddress_;
    const runtime::AsyncStream<SessionEvent> events_;
    const std::uint16_t serverPort_;
    RouterSession session_;
    std::unique_ptr<RandomGenerator> generator_;
    Phase phase_ = Idle{};
    bool didStart_ = false;
    runtime::Task<void> timer_;
    ShutdownState shutdown_;
    std::optional<runtime::Task<void>> shutdownTask_;
};

}  // namespace vantely
