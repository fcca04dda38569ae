/*
 * Turns the first decisive event, failure or timeout of a short-lived router client into a
 * ProbeAnswer, once per protocol. probeRouter checks the interface and client address on a client
 * it never runs, then hands over to probeRouterPinnedTo, which runs one client for an IPv6 router
 * and two side by side for IPv4. Each client goes through answerOf, where three child tasks share
 * one completion. Both levels close in the same order: wait, turn Asio's throwing on cancellation
 * off, cancel and await the children, restore it, and only then report a result or the
 * cancellation.
 */
#include "PCPProvider/PCPCapabilityProbe.hpp"

#include <ostream>

#include "PCPCore/EventDescriptions.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

// Retransmission policies and durations are the same for both attempts, so the attempts differ
// only in the protocol they begin with and in whether NAT-PMP is allowed.
PCPConfiguration probeConfiguration(WireProtocol first, bool allowsNATPMP) {
    return PCPConfiguration(first, allowsNATPMP, RetransmissionPolicy::pcp(), RetransmissionPolicy::natPMP(), 86400s,
                            1800s, 5s, 60s);
}

/// The answer a session event decides, if any.
std::optional<ProbeAnswer> decidedBy(const SessionEvent& event) {
    // An event about anything but the server, such as a mapping event, decides nothing.
    const auto* server = std::get_if<SessionEvent::Server>(&event.value);
    if (!server) return std::nullopt;
    // The protocol comes from the event, not from the configuration the client began with.
    if (const auto* ready = std::get_if<ServerEvent::Ready>(&server->event.value))
        return ProbeAnswer{ProbeAnswer::Answered{ready->wire, ready->externalAddress}};
    if (const auto* unusable = std::get_if<ServerEvent::Unusable>(&server->event.value))
        return ProbeAnswer{ProbeAnswer::Unusable{unusable->reason}};
    // Gives the same answer as the timeout, but may end the probe well before it.
    if (std::holds_alternative<ServerEvent::Unresponsive>(server->event.value))
        return ProbeAnswer{ProbeAnswer::NoAnswer{}};
    // Other server states are not final for a probe: the empty result keeps the watch in answerOf
    // reading.
    return std::nullopt;
}

/// One client against the timeout: its run, a watch of its events and a
/// sleep; the first answer wins and the others are cancelled and awaited.
asio::awaitable<ProbeAnswer> answerOf(std::shared_ptr<PCPRouterClient> client, std::optional<NWInterface> interface,
                                      runtime::Clock clock, runtime::Clock::duration timeout) {
    // Each child captures its own copy, and resuming a copy wakes the wait below, so the copies
    // share one state.
    runtime::Completion<ProbeAnswer> decided;
    auto executor = co_await asio::this_coro::executor;
    std::vector<runtime::Task<void>> children;
    children.push_back(runtime::spawn(executor, [client, interface, decided]() -> asio::awaitable<void> {
        try {
            auto running = client->runPinnedTo(interface);
            co_await std::move(running);
        } catch (const PCPClientFailure& failure) {
            // The client finishes its event stream before this failure gets here, so the watch
            // below ends without an answer and the error is reported, unless the timeout came
            // first.
            decided.resume(ProbeAnswer{ProbeAnswer::Failed{failure.error()}});
        } catch (...) {
            // The other children decide.
        }
    }));
    children.push_back(runtime::spawn(executor, [client, decided]() -> asio::awaitable<void> {
        for (;;) {
            auto next = client->events().next();
            std::optional<SessionEvent> event = co_await std::move(next);
            // The stream ended undecided: the run's failure or the timeout gives the answer
            // instead.
            if (!event) co_return;
            if (auto answer = decidedBy(*event)) {
                decided.resume(std::move(*answer));
                co_return;
            }
        }
    }));
    children.push_back(runtime::spawn(executor, [clock, timeout, decided]() -> asio::awaitable<void> {
        try {
            auto sleeping = clock.sleep(timeout);
            co_await std::move(sleeping);
        } catch (...) {
            // Cancelled early: no answer either.
        }
        // Also reached when the sleep was cancelled. By then the parent has stopped waiting and is
        // ending its children, so this late answer changes nothing.
        decided.resume(ProbeAnswer{ProbeAnswer::NoAnswer{}});
    }));
    // The exception is kept because co_await is not allowed inside a catch handler, and the
    // children must be awaited before it leaves this function.
    std::exception_ptr interrupted;
    std::optional<ProbeAnswer> answer;
    try {
        auto waiting = decided.wait();
        answer = co_await std::move(waiting);
    } catch (...) {
        interrupted = std::current_exception();
    }
    // The children are awaited even when this task is cancelled, so nothing they hold outlives it.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    // With throwing left on, the next co_await in a cancelled coroutine would throw at once and
    // skip the wait for the children. The earlier setting is put back afterwards.
    co_await asio::this_coro::throw_if_cancelled(false);
    auto ending = runtime::cancelAndAwaitAll(children);
    co_await std::move(ending);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    if (interrupted) std::rethrow_exception(interrupted);
    // Set whenever this line is reached: either the wait returned a value, or it threw and the
    // exception has just been rethrown.
    co_return std::move(*answer);
}

std::shared_ptr<PCPRouterClient> probeClient(const PCPRouterClient::Environment& environment, const Router& router,
                                             std::optional<InternetAddress> clientAddress,
                                             PCPConfiguration configuration, std::uint16_t serverPort) {
    return PCPRouterClient::make(environment, router, clientAddress, std::move(configuration), serverPort);
}

}  // namespace

// NAT-PMP is not allowed here, so that an answer in NAT-PMP cannot be counted as the router's PCP
// answer.
PCPConfiguration pcpProbeConfiguration() { return probeConfiguration(WireProtocol::pcp(PCPVersion::v2), false); }
PCPConfiguration natPMPProbeConfiguration() { return probeConfiguration(WireProtocol::natPMP(), true); }

// An answered value prints its protocol and then the external address, which is left out together
// with its comma when there is none.
std::ostream& operator<<(std::ostream& out, const ProbeAnswer& answer) {
    std::visit(
        [&](const auto& value) {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ProbeAnswer::Answered>) {
                out << "answered(" << value.wire;
                if (value.externalAddress) out << ", " << value.externalAddress->description();
                out << ")";
            } else if constexpr (std::is_same_v<Case, ProbeAnswer::Unusable>) {
                out << "unusable(" << caseName(value.reason) << ")";
            } else if constexpr (std::is_same_v<Case, ProbeAnswer::NoAnswer>) {
                out << "noAnswer";
            } else {
                // Reached for Failed alone. A further alternative without an error member would
                // not compile here, so it needs a branch of its own above.
                out << "failed(" << value.error << ")";
            }
        },
        answer.value);
    return out;
}

asio::awaitable<RouterCapability> probeRouter(PCPRouterClient::Environment environment, Router router,
                                              std::optional<InternetAddress> clientAddress, NWInterface interface,
                                              runtime::Clock::duration timeout) {
    // Made only to call validate. It is never run, and a client opens its channel only in a run,
    // so a refusal causes no traffic.
    auto checker = probeClient(environment, router, clientAddress, pcpProbeConfiguration(), pcpServerPort);
    try {
        checker->validate(interface);
    } catch (const PCPClientFailure& refused) {
        ProbeAnswer failed{ProbeAnswer::Failed{refused.error()}};
        std::optional<ProbeAnswer> natPMP;
        // The refusal concerns the client, not a protocol, so an IPv4 router gets it in both
        // answers; for IPv6 the second one stays absent.
        if (router.address.family() == AddressFamily::ipv4) natPMP = failed;
        co_return RouterCapability{std::move(router), failed, natPMP};
    }
    auto probing = probeRouterPinnedTo(std::move(environment), std::move(router), clientAddress, std::move(interface),
                                       timeout, pcpServerPort);
    co_return co_await std::move(probing);
}

asio::awaitable<RouterCapability> probeRouterPinnedTo(PCPRouterClient::Environment environment, Router router,
                                                      std::optional<InternetAddress> clientAddress,
                                                      std::optional<NWInterface> interface,
                                                      runtime::Clock::duration timeout, std::uint16_t serverPort) {
    auto token = co_await runtime::currentCancellation();
    auto pcpClient = probeClient(environment, router, clientAddress, pcpProbeConfiguration(), serverPort);
    if (router.address.family() == AddressFamily::ipv6) {
        auto answering = answerOf(pcpClient, interface, environment.clock, timeout);
        ProbeAnswer pcp = co_await std::move(answering);
        // answerOf can still return an answer when the task is cancelled late, for instance while
        // the children are ending. The cancellation takes precedence over that answer.
        if (token.isCancelled()) runtime::throwTaskCancellation();
        co_return RouterCapability{std::move(router), std::move(pcp), std::nullopt};
    }
    auto natPMPClient = probeClient(environment, router, clientAddress, natPMPProbeConfiguration(), serverPort);
    // Both attempts at once, each on its own channel.
    auto answers = std::make_shared<std::array<std::optional<ProbeAnswer>, 2>>();
    auto executor = co_await asio::this_coro::executor;
    std::vector<runtime::Task<void>> attempts;
    // Slot 0 is PCP and slot 1 NAT-PMP, following the order of the list below. Each attempt copies
    // the index before it is raised, so the two never write to the same slot.
    std::size_t index = 0;
    for (const auto& client : {pcpClient, natPMPClient}) {
        auto attempt = [client, interface, clock = environment.clock, timeout, answers,
                        index]() -> asio::awaitable<void> {
            auto answering = answerOf(client, interface, clock, timeout);
            (*answers)[index] = co_await std::move(answering);
        };
        attempts.push_back(runtime::spawn(executor, std::move(attempt)));
        ++index;
    }
    {
        // The attempts are tasks of their own, so a cancellation of this one is passed on to them
        // explicitly while they are being joined.
        auto registration = token.onCancel([attempts] {
            for (const auto& attempt : attempts) attempt.cancel();
        });
        // Joining in turn does not add up the waits, because both attempts are already running:
        // with a timeout of 5 s the two take about 5 s together, not 10 s.
        for (const auto& attempt : attempts) {
            try {
                auto joining = attempt.join();
                co_await std::move(joining);
            } catch (...) {
                // Cancelled: the attempts are ended below.
                break;
            }
        }
    }
    // As in answerOf, throwing is off while the attempts are ended, so that a cancelled probe
    // still waits for their clients.
    const bool throwing = co_await asio::this_coro::throw_if_cancelled();
    co_await asio::this_coro::throw_if_cancelled(false);
    auto ending = runtime::cancelAndAwaitAll(attempts);
    co_await std::move(ending);
    co_await asio::this_coro::throw_if_cancelled(throwing);
    // An empty slot means that its attempt ended by an exception before it could store an answer,
    // which is reported as a cancellation. Past this check both slots are filled, so the
    // dereference below holds.
    if (token.isCancelled() || !(*answers)[0] || !(*answers)[1]) runtime::throwTaskCancellation();
    co_return RouterCapability{std::move(router), std::move(*(*answers)[0]), std::move((*answers)[1])};
}

}  // namespace vantely
