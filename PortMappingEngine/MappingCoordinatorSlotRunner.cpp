// The slot runner: one slot's provider chain under one plan, one domain at a
// time, and the retry timer of a chain that every provider refused.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "PortMappingEngine/MappingCoordinator.hpp"
#include "PortMappingEngine/MappingCoordinatorTimings.hpp"
#include "PortMappingEngine/RefusalSummary.hpp"

namespace vantely {

namespace asio = runtime::asio;
using asio::awaitable;

namespace {

bool isLocalNetworkDenial(const MappingUnavailability& reason) {
    const auto* ineligible = std::get_if<MappingUnavailability::Ineligible>(&reason.value);
    return ineligible && std::holds_alternative<Ineligibility::LocalNetworkDenied>(ineligible->reason.value);
}

}  // namespace

awaitable<void> MappingCoordinator::runSlot(MappingKey key, NetworkGeneration generation, ProviderContext context,
                                            Providers providers) {
    const auto token = co_await runtime::currentCancellation();
    const auto slot = slots_.find(key);
    if (slot == slots_.end()) co_return;
    const MappingIntent intent = slot->second.intent;
    report(MappingObservation::Requested{intent, generation});
    const OwnershipDomain domain = context.domainOf(key);
    std::vector<ProviderFailure> failures;
    for (const auto& provider : providers) {
        // Nothing is sent while another operation runs in the domain, or while
        // it has side effects that nobody owns or whose state is unknown.
        const bool settled = co_await isSettled(domain);
        if (!settled) {
            auto waiting = waitOn(domain, key, generation, token);
            co_await std::move(waiting);
            co_return;
        }
        if (!isCurrent(key, generation, token)) co_return;
        raiseBusy(domain);
        auto attempting = askProvider(provider, intent, context, domain);
        const AttemptOutcome outcome = co_await std::move(attempting);
        lowerBusy(domain);
        if (!isCurrent(key, generation, token)) {
            dropUnwanted(outcome, domain);
            co_return;
        }
        if (const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value)) {
            slots_.at(key).failedRounds = 0;
            adopt(installed->held, key, generation);
            if (std::holds_alternative<ProviderKind::SystemDNSSD>(provider->kind().value))
                reportGap(intent, generation, *installed->held, failures, providers);
            co_return;
        }
        if (const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value)) {
            slots_.at(key).waitingOn = uncertain->domain;
            markUncertainInBackground(uncertain->domain);
            co_return;
        }
        const auto& reason = std::get<AttemptOutcome::Refused>(outcome.value).reason;
        if (isLocalNetworkDenial(reason)) {
            // No provider may reach the router: a fresh plan is needed, not a
            // retry, and the next apply resets the slot since it has no runner.
            report(MappingObservation::Unavailable{intent, reason, generation});
            slots_.at(key).runner = {};
            if (replan_) replan_->ask();
            co_return;
        }
        failures.push_back(ProviderFailure{provider->kind(), reason});
    }
    if (!isCurrent(key, generation, token)) co_return;
    report(MappingObservation::Unavailable{intent, summarize(failures), generation});
    scheduleRetry(key, generation);
}

awaitable<AttemptOutcome> MappingCoordinator::askProvider(std::shared_ptr<MappingProvider> provider,
                                                          MappingIntent intent, ProviderContext context,
                                                          OwnershipDomain domain) {
    // The runner's cancellation reaches the provider, which still answers
    // with the router's state; the domain stays busy until it has.
    try {
        auto attempting = provider->attempt(intent, configuration_.requestedLifetime, context, journal_);
        co_return co_await std::move(attempting);
    } catch (...) {
        // A provider that gave up on its cancellation left the router's state unknown.
        co_return AttemptOutcome::uncertain(domain);
    }
}

void MappingCoordinator::dropUnwanted(const AttemptOutcome& outcome, const OwnershipDomain& domain) {
    if (const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value)) {
        retire(installed->held);
    } else if (const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value)) {
        markUncertainInBackground(uncertain->domain);
    } else {
        // The attempt is over: slots waiting on the domain may go on.
        spawnBackground([self = shared_from_this(), domain] { return self->settle(domain); });
    }
}

void MappingCoordinator::markUncertainInBackground(const OwnershipDomain& domain) {
    // Not awaited by the runner: the domain's unresolved records must become
    // unowned even when the runner is cancelled meanwhile.
    spawnBackground([self = shared_from_this(), domain] { return self->markUncertain(domain); });
}

void MappingCoordinator::reportGap(const MappingIntent& intent, NetworkGeneration generation, const HeldMapping& held,
                                   const std::vector<ProviderFailure>& failures, const Providers& providers) {
    std::optional<RouterProduct> router;
    for (const auto& provider : providers) {
        router = provider->routerProduct();
        if (router) break;
    }
    report(
        MappingObservation::OwnedProviderGap{GapReport{intent, generation, failures, held.lease().upstream, router}});
}

awaitable<void> MappingCoordinator::waitOn(OwnershipDomain domain, MappingKey key, NetworkGeneration generation,
                                           runtime::CancellationToken token) {
    if (!isCurrent(key, generation, token)) co_return;
    slots_.at(key).waitingOn = domain;
    report(MappingObservation::SideEffectUncertain{domain});
    scheduleReconcile();
    // The domain may have become settled meanwhile: then this wakes the slot at once.
    auto settling = settle(domain);
    co_await std::move(settling);
}

bool MappingCoordinator::isCurrent(const MappingKey& key, NetworkGeneration generation,
                                   const runtime::CancellationToken& token) const {
    const auto slot = slots_.find(key);
    return !token.isCancelled() && slot != slots_.end() && slot->second.generation == generation;
}

void MappingCoordinator::scheduleRetry(const MappingKey& key, NetworkGeneration generation) {
    auto found = slots_.find(key);
    if (found == slots_.end()) return;
    using Seconds = std::chrono::duration<double>;
    const auto doublings = std::min(found->second.failedRounds++, mappingTimings::retryDoublingLimit);
    const auto capped = std::min(Seconds(configuration_.retryWait) * std::exp2(static_cast<double>(doublings)),
                                 Seconds(configuration_.maximumRetryWait));
    const auto delay = std::chrono::duration_cast<runtime::Clock::duration>(capped * environment_.jitter());
    // The finishing runner's handle is replaced, not cancelled: it is the caller.
    found->second.runner = spawnOnStrand([self = shared_from_this(), key, generation, delay]() -> awaitable<void> {
        auto sleeping = self->environment_.clock.sleep(delay);
        co_await std::move(sleeping);
        co_await runtime::throwIfCancelled();
        self->retryFired(key, generation);
    });
}

void MappingCoordinator::retryFired(const MappingKey& key, NetworkGeneration generation) {
    const auto slot = slots_.find(key);
    if (slot == slots_.end() || slot->second.generation != generation || slot->second.held || slot->second.waitingOn)
        return;
    start(key);
}

}  // namespace vantely
