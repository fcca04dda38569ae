#include "VantelyAccessClient/LocalNetwork/LinkedDeviceAvailability.hpp"

#include <algorithm>
#include <exception>

#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/LocalNetwork/LinkedHostPresenceProbe.hpp"

namespace vantely {

namespace asio = runtime::asio;
using Date = std::chrono::system_clock::time_point;

namespace {

/// One Mac to ask about: the host identity it answers to in its group.
struct LinkedHost {
    UUID groupID;
    UUID hostID;
    PairingDevice device;
};

/// Every Mac member of every group, in group and member order; a Mac in
/// several groups is asked about once per group.
std::vector<LinkedHost> linkedHosts(const std::vector<VerifiedDeviceGroup>& groups) {
    std::vector<LinkedHost> hosts;
    for (const auto& group : groups)
        for (auto& mac : group.macMembers()) hosts.push_back({group.id, group.hostIdentity(mac.id), std::move(mac)});
    return hosts;
}

/// Waits for a probe's end even when the waiter is cancelled meanwhile: a
/// shared probe's answer must reach the cache, whoever asked for it. The
/// caller has turned off throwing on cancellation.
asio::awaitable<void> awaitProbeEnd(const runtime::Task<std::optional<Date>>& probe) {
    for (;;) {
        try {
            co_await probe.join();
            co_return;
        } catch (const runtime::TaskCancelled&) {
            // The waiter's cancellation interrupts only this wait, never the probe.
        }
    }
}

/// The answer of an ended probe; one ended otherwise (its executor shut
/// down, say) found nothing.
asio::awaitable<std::optional<Date>> answerOf(const runtime::Task<std::optional<Date>>& probe) {
    try {
        auto taking = probe.value();
        co_return co_await std::move(taking);
    } catch (...) {
        co_return std::nullopt;
    }
}

}  // namespace

struct LinkedDeviceAvailability::State {
    struct Request {
        std::uint64_t id = 0;
        runtime::Task<std::optional<Date>> probe;
    };

    State(LinkedHostPresenceProbe probing, asio::any_io_executor executor)
        : probing(std::move(probing)), probes(executor), actor(executor) {}

    Date now() const { return probing.now(); }

    /// The evidence of `target` if it still lies ahead of `clock`.
    std::optional<Date> currentEvidence(const Target& target, Date clock) const {
        auto found = evidence.find(target);
        if (found == evidence.end() || found->second <= clock) return std::nullopt;
        return found->second;
    }

    /// Records the end of a probe (once, whoever completes it first) and
    /// answers the target's evidence as it then stands.
    asio::awaitable<std::optional<Date>> finish(Request request, Target target) {
        const bool throwing = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        co_await awaitProbeEnd(request.probe);
        auto entry = inFlight.find(target);
        if (entry != inFlight.end() && entry->second.id == request.id) {
            inFlight.erase(entry);
            // A probe that found nothing leaves older evidence in place.
            std::optional<Date> answer = co_await answerOf(request.probe);
            if (answer) evidence[target] = *answer;
        }
        co_await asio::this_coro::throw_if_cancelled(throwing);
        co_return currentEvidence(target, now());
    }

    asio::awaitable<std::optional<Date>> availableUntil(UUID groupID, UUID hostID, PairingDevice host) {
        const auto token = co_await runtime::currentCancellation();
        const Target target{groupID, hostID, host.publicKey};
        while (!token.isCancelled()) {
            if (auto shared = inFlight.find(target); shared != inFlight.end()) {
                auto finishing = finish(shared->second, target);
                co_return co_await std::move(finishing);
            }
            const Date clock = now();
            if (auto next = nextCheck.find(target); next != nextCheck.end() && clock < next->second)
                co_return currentEvidence(target, clock);
            if (inFlight.size() < maximumProbesInFlight) {
                nextCheck[target] = now() + probeSpacing;
                // The probe holds copies of what it uses: it may outlive the actor.
                auto probe = runtime::spawn(probes, [probing = probing, groupID, hostID, host] {
                    return probing.leaseExpiry(groupID, hostID, host);
                });
                Request request{++requestID, std::move(probe)};
                inFlight[target] = request;
                auto finishing = finish(std::move(request), target);
                co_return co_await std::move(finishing);
            }
            // Every slot is taken: complete the oldest probe to free one.
            auto oldest = std::min_element(inFlight.begin(), inFlight.end(), [](const auto& left, const auto& right) {
                return left.second.id < right.second.id;
            });
            auto freeing = finish(oldest->second, oldest->first);
            co_await std::move(freeing);
        }
        co_return std::nullopt;
    }

    /// Forgets evidence and spacing that have passed.
    void prune() {
        const Date clock = now();
        std::erase_if(evidence, [&](const auto& entry) { return entry.second <= clock; });
        std::erase_if(nextCheck, [&](const auto& entry) { return entry.second <= clock; });
    }

    const LinkedHostPresenceProbe probing;
    /// Where probes run, apart from the actor: nothing of the actor's waits for them.
    const asio::any_io_executor probes;
    runtime::Actor actor;
    std::map<Target, Date> evidence;
    std::map<Target, Date> nextCheck;
    std::map<Target, Request> inFlight;
    std::uint64_t requestID = 0;
};

std::shared_ptr<LinkedDeviceAvailability> LinkedDeviceAvailability::create(PairingSigner signer,
                                                                           RendezvousTransport transport, WallClock now,
                                                                           asio::any_io_executor executor) {
    return std::shared_ptr<LinkedDeviceAvailability>(
        new LinkedDeviceAvailability(std::move(signer), std::move(transport), std::move(now), std::move(executor)));
}

LinkedDeviceAvailability::LinkedDeviceAvailability(PairingSigner signer, RendezvousTransport transport, WallClock now,
                                                   asio::any_io_executor executor)
    : state_(std::make_unique<State>(
          LinkedHostPresenceProbe{std::move(transport), std::move(signer), std::move(now)}, std::move(executor))) {}

LinkedDeviceAvailability::~LinkedDeviceAvailability() = default;

asio::awaitable<std::optional<Date>> LinkedDeviceAvailability::availableUntil(UUID groupID, UUID hostID,
                                                                             PairingDevice host) {
    const auto token = co_await runtime::currentCancellation();
    if (token.isCancelled()) co_return std::nullopt;
    auto self = shared_from_this();
    try {
        auto asking = state_->actor.run([self, groupID, hostID, host = std::move(host)] {
            return self->state_->availableUntil(groupID, hostID, host);
        });
        co_return co_await std::move(asking);
    } catch (...) {
        // A caller cancelled before the actor took the call gets nothing.
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    co_return std::nullopt;
}

asio::awaitable<std::map<UUID, Date>> LinkedDeviceAvailability::availability(std::vector<VerifiedDeviceGroup> groups) {
    const auto token = co_await runtime::currentCancellation();
    if (token.isCancelled()) co_return std::map<UUID, Date>{};
    auto self = shared_from_this();
    const std::vector<LinkedHost> hosts = linkedHosts(groups);
    try {
        auto pruning = state_->actor.run([self]() -> asio::awaitable<void> {
            self->state_->prune();
            co_return;
        });
        co_await std::move(pruning);
    } catch (...) {
        if (!runtime::endedByCancellation(std::current_exception(), token)) throw;
    }
    std::map<UUID, Date> available;
    for (std::size_t start = 0; start < hosts.size(); start += batchSize) {
        if (token.isCancelled()) co_return std::map<UUID, Date>{};
        const std::size_t end = std::min(hosts.size(), start + batchSize);
        // Each child writes only its own answer, which is read after its end.
        std::vector<std::optional<Date>> answers(end - start);
        std::vector<runtime::Task<void>> children;
        const auto executor = co_await asio::this_coro::executor;
        for (std::size_t index = start; index < end; ++index)
            children.push_back(runtime::spawn(executor, [&, index]() -> asio::awaitable<void> {
                const LinkedHost& host = hosts[index];
                auto asking = availableUntil(host.groupID, host.hostID, host.device);
                std::optional<Date> answer = co_await std::move(asking);
                answers[index - start] = answer;
            }));
        bool interrupted = false;
        try {
            for (const auto& child : children) co_await child.join();
        } catch (...) {
            interrupted = true;
        }
        if (interrupted) {
            // The batch's children must end before their answers go away.
            co_await asio::this_coro::throw_if_cancelled(false);
            auto ending = runtime::cancelAndAwaitAll(children);
            co_await std::move(ending);
            co_return std::map<UUID, Date>{};
        }
        for (std::size_t index = start; index < end; ++index)
            if (answers[index - start]) available[hosts[index].hostID] = *answers[index - start];
    }
    if (token.isCancelled()) co_return std::map<UUID, Date>{};
    std::erase_if(available, [&](const auto& entry) { return entry.second <= state_->now(); });
    co_return available;
}

}  // namespace vantely
