/*
 * Finds a gateway on the approved link. `ran` wraps `discovered`, which searches by SSDP,
 * describes the priority locations, turns to the other ones only when the default router is found
 * to offer no connection service, then probes the candidates and selects one. A deadline set after
 * the search bounds all describing and probing, with `channelWithin` shortening each exchange to
 * fit. A refused, failed or unreadable device stays in the report with its outcome, while
 * cancellation ends the run as a search error.
 */
#include "UPnPProvider/IGDDiscovery.hpp"

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Text/Unicode.hpp"
#include "UPnPCore/UPnPConnectionActions.hpp"
#include "UPnPCore/UPnPText.hpp"
#include "UPnPProvider/UPnPControlClient.hpp"

namespace vantely {

namespace asio = runtime::asio;

// Links a candidate to where it came from. `device` is an index into the device list given to
// `candidatesOf`, so that list must keep its order until the gateway is built.
struct IGDDiscovery::Candidate {
    IGDCandidate candidate;
    std::size_t device = 0;
    PinnedService service;
};

namespace {

constexpr std::size_t keptURLCharacters = 120;

// Decodes before cutting, so the cut cannot split a byte sequence.
std::string cut(std::string_view text) { return text::firstGraphemeClusters(decodedText(viewOf(text)), keptURLCharacters); }

/// The first `count` items (all when fewer).
template <class T>
std::vector<T> firstOf(const std::vector<T>& items, std::int64_t count) {
    // A negative count is raised to 0 before the cast; cast directly, -1 would become a huge size
    // and keep everything.
    auto kept = std::min(items.size(), static_cast<std::size_t>(std::max<std::int64_t>(count, 0)));
    return std::vector<T>(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(kept));
}

/// Runs `work` to its end and keeps its value in `results[index]`.
template <class T>
asio::awaitable<void> keptAt(std::shared_ptr<std::vector<std::optional<T>>> results, std::size_t index,
                             asio::awaitable<T> work) {
    // If the work throws, the slot stays empty and the exception reaches whoever awaits the task.
    // Each task writes only its own slot, so the results need no lock.
    T value = co_await std::move(work);
    (*results)[index] = std::move(value);
}

/// `work(i)` for every index, at most `concurrency` (at least 1) at a time as
/// tasks; the results in index order. Cancelling the caller cancels them all,
/// and every task started has ended before this returns or throws.
template <class T, class Work>
asio::awaitable<std::vector<T>> inParallel(std::size_t count, std::int64_t concurrency, Work work) {
    auto executor = co_await asio::this_coro::executor;
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    auto width = static_cast<std::size_t>(std::max<std::int64_t>(concurrency, 1));
    auto results = std::make_shared<std::vector<std::optional<T>>>(count);
    // Shared with the cancellation handler, which may run on another thread.
    runtime::LockedState<std::vector<runtime::Task<void>>> tasks;
    // The number of tasks started is also the next index. Once it reaches `count` a call does
    // nothing, so it can be called after every finished task.
    auto startNext = [&] {
        tasks.withLock([&](std::vector<runtime::Task<void>>& started) {
            if (started.size() < count)
                started.push_back(runtime::spawn(executor, keptAt<T>(results, started.size(), work(started.size()))));
        });
    };
    // Declared after `tasks`, so it is destroyed first and the handler cannot run on a list that
    // is gone.
    runtime::CancellationRegistration cancelling = token.onCancel([&tasks] {
        tasks.withLock([](std::vector<runtime::Task<void>>& started) {
            for (const auto& task : started) task.cancel();
        });
    });
    // Opens the window that the loop below moves along. With 5 items and a width of 2, tasks 0 and
    // 1 start here, 2 starts once 0 has been awaited, and 3 once 1 has. Since awaiting goes by
    // index, a slow early task holds back new starts even when later ones have finished.
    for (std::size_t index = 0; index < std::min(width, count); ++index) startNext();
    std::exception_ptr failure;
    try {
        for (std::size_t index = 0; index < count; ++index) {
            // Copies the handle out, so the lock is not held across the await and a growing vector
            // cannot invalidate it.
            auto task = tasks.withLock([index](std::vector<runtime::Task<void>>& started) { return started[index]; });
            co_await task.value();
            startNext();
        }
    } catch (...) {
        // Only stored here, because a coroutine may not use co_await inside a catch handler.
        failure = std::current_exception();
    }
    if (failure) {
        // The others are ended and awaited even when this task is cancelled,
        // so nothing they hold outlives the discovery.
        auto started = tasks.withLock([](std::vector<runtime::Task<void>>& all) { return all; });
        // Remembers the setting so it can be restored before the rethrow. Left on in a cancelled
        // task, it would make the next await throw before the other tasks had ended.
        const bool throwing = co_await asio::this_coro::throw_if_cancelled();
        co_await asio::this_coro::throw_if_cancelled(false);
        auto ending = runtime::cancelAndAwaitAll(started);
        co_await std::move(ending);
        co_await asio::this_coro::throw_if_cancelled(throwing);
        std::rethrow_exception(failure);
    }
    std::vector<T> values;
    // Reached only when every task was awaited without an exception, so each optional holds a
    // value.
    for (auto& result : *results) values.push_back(std::move(*result));
    co_return values;
}

/// Pinned, or refused with what was written.
template <class Refused>
std::optional<PinnedService> pinnedService(const ApprovedLink& link, const UPnPService& service, Refused refused) {
    // A service without a usable control endpoint is recorded as refused and never reaches `pin`.
    if (!service.control) {
        refused(RefusedService{service.serviceType, cut(service.controlPath),
                               DestinationRefusal{DestinationRefusal::Kind::notLiteralHTTP, cut(service.controlPath), {}}});
        return std::nullopt;
    }
    try {
        return PinnedService{service.serviceType, link.pin(*service.control)};
    } catch (const DestinationRefused& refusal) {
        // The refusal becomes an entry on the device, so one bad control URL does not cost it its
        // other services.
        refused(RefusedService{service.serviceType, cut(service.controlPath), refusal.error()});
        return std::nullopt;
    }
}

void settleServices(DescribedDevice& device, const ApprovedLink& link, const DeviceDescription& description) {
    auto refuse = [&](RefusedService refused) { device.refusedServices.push_back(std::move(refused)); };
    for (const auto& location : description.connectionServices())
        if (auto pinned = pinnedService(link, location.service, refuse)) device.connectionServices.push_back(*pinned);
    if (auto firewall = description.ipv6FirewallControl())
        device.firewallService = pinnedService(link, firewall->service, refuse);
}

// Cancellation is reported as a search error even when it comes after the search has finished.
[[noreturn]] void cancelled() { raiseError(SSDPSearchError{SSDPSearchError::Kind::cancelled, {}}); }

}  // namespace

IGDDiscovery::IGDDiscovery(ApprovedLink link, runtime::Clock clock)
    : channel(link, std::chrono::seconds(5), HTTPResponseLimits::gateway(), clock),
      link_(std::move(link)),
      clock_(std::move(clock)) {}

std::optional<HTTPChannel> IGDDiscovery::channelWithin(runtime::ContinuousInstant deadline) const {
    // With 3 seconds left and a 5 second timeout the copy gets 3 seconds; with 8 left it keeps 5.
    // Nothing is returned once the deadline has been reached.
    auto remaining = deadline - clock_.now();
    if (remaining <= runtime::Clock::duration::zero()) return std::nullopt;
    auto bounded = channel;
    bounded.setTimeout(std::min(channel.timeout(), remaining));
    return bounded;
}

asio::awaitable<DescribedDevice> IGDDiscovery::describe(std::string location) const {
    // A call from outside a run gets the full budget, counted from now.
    return described(*this, std::move(location), clock_.now() + budget);
}

asio::awaitable<DescribedDevice> IGDDiscovery::described(IGDDiscovery discovery, std::string location,
                                                         runtime::ContinuousInstant deadline) {
    DescribedDevice device;
    device.location = cut(location);
    // Parsed apart from `pin` so that a device whose address is refused still carries its host.
    auto endpoint = HTTPEndpoint::absolute(location);
    if (endpoint) device.host = endpoint->address();
    std::optional<PinnedEndpoint> pinned;
    try {
        pinned = discovery.link_.pin(location);
    } catch (const DestinationRefused& refused) {
        device.outcome = refused.error();
        co_return device;
    }
    auto channel = discovery.channelWithin(deadline);
    // Out of time: the device is returned with its outcome as initialised, and no request is made.
    if (!channel) co_return device;
    std::optional<HTTPExchange> fetched;
    try {
        auto fetching = channel->get(*pinned);
        fetched = co_await std::move(fetching);
    } catch (const HTTPChannelFailure& failure) {
        device.outcome = failure.error();
        co_return device;
    }
    if (fetched->response.statusCode != 200) {
        device.outcome = DescribedDeviceOutcomes::HTTPStatus{fetched->response.statusCode};
        co_return device;
    }
    try {
        auto description = DeviceDescription::parse(fetched->response.body, pinned->endpoint, XMLLimits::gateway());
        // Must come before the next line, which moves the description away.
        settleServices(device, discovery.link_, description);
        device.outcome = std::move(description);
    } catch (const DeviceDescriptionFailure& failure) {
        device.outcome = failure.error();
    }
    co_return device;
}

asio::awaitable<std::vector<DescribedDevice>> IGDDiscovery::describedAll(const std::vector<std::string>& locations,
                                                                          runtime::ContinuousInstant deadline) const {
    auto kept = firstOf(locations, maximumDescriptions);
    // The lambda holds copies because this function is no coroutine and returns before the work
    // runs.
    return inParallel<DescribedDevice>(kept.size(), concurrency, [discovery = *this, kept, deadline](std::size_t index) {
        return described(discovery, kept[index], deadline);
    });
}

std::vector<IGDDiscovery::Candidate> IGDDiscovery::candidatesOf(const std::vector<DescribedDevice>& devices,
                                                                DefaultRouterFinding finding) const {
    std::vector<Candidate> candidates;
    // With any other finding there is nothing to probe, so no gateway is selected.
    if (finding != DefaultRouterFinding::offersConnectionService &&
        finding != DefaultRouterFinding::offersNoConnectionService)
        return candidates;
    // If the router offers a connection service, only devices at its address count; if it offers
    // none, only devices at other hosts do. The two are never mixed.
    bool routerDevices = finding == DefaultRouterFinding::offersConnectionService;
    for (std::size_t index = 0; index < devices.size(); ++index) {
        const auto& device = devices[index];
        const auto* description = device.deviceDescription();
        if ((device.host == link_.router()) != routerDevices || !description) continue;
        for (const auto& service : device.connectionServices) {
            IGDIdentity identity{description->root.udn, service.control.endpoint, service.serviceType,
                                 link_.interface().index};
            // One candidate is made for each pinned service, so a device with two services gives
            // two candidates with the same index.
            candidates.push_back(Candidate{
                IGDCandidate{std::move(identity), description->isInternetGatewayDevice(), std::nullopt, std::nullopt},
                index, service});
        }
    }
    // The cap keeps the earliest candidates, in the order of the devices.
    return firstOf(candidates, maximumCandidates);
}

asio::awaitable<IGDCandidate> IGDDiscovery::probed(IGDDiscovery discovery, Candidate candidate,
                                                   runtime::ContinuousInstant deadline) {
    auto client = [&](const HTTPChannel& channel) {
        return UPnPControlClient(channel, candidate.service.control, candidate.service.serviceType, XMLLimits::gateway());
    };
    // Returned whatever the queries bring: a control failure or a reply of another type leaves
    // that field empty without dropping the candidate.
    auto probed = candidate.candidate;
    auto channel = discovery.channelWithin(deadline);
    if (!channel) co_return probed;
    try {
        auto asking = client(*channel).perform(UPnPActions::GetStatusInfo{});
        auto reply = co_await std::move(asking);
        if (auto* status = std::get_if<UPnPActions::GetStatusInfo::Response>(&reply.outcome)) probed.status = *status;
    } catch (const UPnPControlFailure&) {
    }
    // Asked again because the first query has used up time; the old channel could run past the
    // deadline.
    channel = discovery.channelWithin(deadline);
    if (!channel) co_return probed;
    try {
        auto asking = client(*channel).perform(UPnPActions::GetExternalIPAddress{});
        auto reply = co_await std::move(asking);
        if (auto* external = std::get_if<ExternalAddressReport>(&reply.outcome)) probed.externalAddress = *external;
    } catch (const UPnPControlFailure&) {
    }
    co_return probed;
}

asio::awaitable<IGDDiscoveryReport> IGDDiscovery::ran(IGDDiscovery discovery) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    try {
        auto discovering = discovered(std::move(discovery));
        auto report = co_await std::move(discovering);
        co_return report;
    } catch (const SSDPSearchFailure&) {
        // Already the error type callers expect, including the cancellation raised inside
        // `discovered`, so it passes unchanged.
        throw;
    } catch (...) {
        // A wait ended by the task's cancellation.
        if (runtime::endedByCancellation(std::current_exception(), token)) cancelled();
        throw;
    }
}

asio::awaitable<IGDDiscoveryReport> IGDDiscovery::discovered(IGDDiscovery discovery) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    IGDDiscoveryReport report;
    // Awaited through named locals: g++ 12 mishandles temporaries inside co_await.
    auto searching = SSDPSearch::run(discovery.link_, discovery.search, discovery.clock_);
    report.search = co_await std::move(searching);
    // Taken after the search, so the time spent searching does not count against the budget.
    auto deadline = discovery.clock_.now() + discovery.budget;
    const auto& router = discovery.link_.router();
    auto ordered = orderedLocations(report.search.responders, router);

    auto describing = discovery.describedAll(ordered.priority, deadline);
    report.devices = co_await std::move(describing);
    // Clamped as in `firstOf`, so both agree on how many were described. With a cap of 4 and 6
    // priority locations, four are fetched and the fifth stands for the rest.
    auto described = static_cast<std::size_t>(std::max<std::int64_t>(discovery.maximumDescriptions, 0));
    if (ordered.priority.size() > described) {
        // One device stands for every location beyond the cap, its location whole.
        DescribedDevice overflow;
        overflow.location = ordered.priority[described];
        overflow.host = router;
        report.devices.push_back(std::move(overflow));
    }
    // Judged after the overflow entry is added and before other hosts are appended, so it rests on
    // the priority devices alone.
    report.defaultRouter = defaultRouterFinding(report.devices, router);
    if (report.defaultRouter == DefaultRouterFinding::offersNoConnectionService) {
        auto describingOthers = discovery.describedAll(ordered.other, deadline);
        auto others = co_await std::move(describingOthers);
        report.devices.insert(report.devices.end(), others.begin(), others.end());
    }
    // `described` turns a cancelled exchange into a device outcome, so the token has to be asked
    // here; otherwise a cancelled run would go on to probing with partial results.
    if (token.isCancelled()) cancelled();

    auto candidates = discovery.candidatesOf(report.devices, report.defaultRouter);
    auto probe = [discovery, candidates, deadline](std::size_t index) {
        return probed(discovery, candidates[index], deadline);
    };
    auto probing = inParallel<IGDCandidate>(candidates.size(), discovery.concurrency, std::move(probe));
    // Results come back in index order, so `report.candidates[i]` belongs to `candidates[i]`; the
    // loop below depends on that.
    report.candidates = co_await std::move(probing);
    if (auto selection = IGDSelection::select(report.candidates)) {
        for (std::size_t index = 0; index < candidates.size(); ++index) {
            // The selection carries a value and not an index, so the first equal candidate is
            // looked up to recover its device and service.
            if (report.candidates[index] != selection->candidate) continue;
            const auto& device = report.devices[candidates[index].device];
            // The dereference holds because `candidatesOf` admits only devices that have a
            // description.
            report.gateway = UPnPGateway{selection->candidate.identity, *device.deviceDescription(),
                                         candidates[index].service, device.firewallService, *selection};
            break;
        }
    }
    // Probes swallow control failures, so a cancellation during probing is caught here before the
    // report is returned.
    if (token.isCancelled()) cancelled();
    co_return report;
}

}  // namespace vantely
