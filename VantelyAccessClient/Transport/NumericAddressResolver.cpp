/*
 * Finds the IPv6 address that stands for an IPv4 literal on a NAT64 network. The coroutine takes
 * one of a fixed number of process-wide places, posts the blocking lookup to one executor and
 * starts a timer on another; both resume the same Completion, so the caller waits for whichever
 * comes first. The blocking work gives the place back, not the waiting caller, so an abandoned
 * lookup still counts against the limit.
 */
#include "VantelyAccessClient/Transport/NumericAddressResolver.hpp"

#include <mutex>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/RouteLookup.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::NumericAddressResolver {
namespace {

namespace asio = runtime::asio;

// Take refuses at the limit instead of waiting. Each take that returned true needs exactly one
// give: a give at zero would wrap the unsigned count, and take would then refuse.
class LookupCount {
public:
    bool take() {
        std::lock_guard lock(mutex_);
        if (inFlight_ >= largestLookupCount) return false;
        ++inFlight_;
        return true;
    }
    void give() {
        std::lock_guard lock(mutex_);
        --inFlight_;
    }

private:
    std::mutex mutex_;
    std::size_t inFlight_ = 0;
};

LookupCount& lookupsInFlight() {
    static LookupCount count;
    return count;
}

}  // namespace

std::optional<std::string> usableIPv6Text(ByteView address) {
    if (address.size() != 16 || embedsIPv4Address(address) || !isUsableCandidateAddress(address, false))
        return std::nullopt;
    return addressText(address);
}

std::optional<std::string> synthesizedEquivalent(const std::string& ipv4, const net::DNSServer& server) {
    auto bytes = numericAddressBytes(ipv4);
    if (!bytes || bytes->size() != 4) return std::nullopt;
    auto prefixes = net::discoverNAT64Prefixes(server, answerTimeout);
    if (prefixes.empty()) return std::nullopt;
    // Only the first discovered prefix is used; if its result is not usable, no other is tried.
    auto synthesized = net::synthesizeNAT64Address(prefixes.front(), {(*bytes)[0], (*bytes)[1], (*bytes)[2], (*bytes)[3]});
    return usableIPv6Text(synthesized);
}

Lookup dns64Lookup(std::optional<net::DNSServer> server) {
    return [server](const std::string& ipv4, int) -> std::optional<std::string> {
        auto bytes = numericAddressBytes(ipv4);
        if (!bytes || bytes->size() != 4 || net::hasRoute(*bytes)) return std::nullopt;
        // Read at each call, not when the lookup is built, so a lookup without a given server
        // follows changes of the system's nameserver.
        auto resolver = server ? server : net::systemDNSServer();
        if (!resolver) return std::nullopt;
        return synthesizedEquivalent(ipv4, *resolver);
    };
}

asio::awaitable<std::optional<std::string>> ipv6Equivalent(std::string ipv4, int transport) {
    // The overload below takes its options by reference and keeps using them after it has started,
    // so they must outlive the coroutine; a static does.
    static const Options system{dns64Lookup(), runtime::Clock::continuous(), blockingWorkExecutor(),
                                traversalExecutor()};
    auto answer = co_await ipv6Equivalent(std::move(ipv4), transport, system);
    co_return answer;
}

asio::awaitable<std::optional<std::string>> ipv6Equivalent(std::string ipv4, int transport, const Options& options) {
    auto bytes = numericAddressBytes(ipv4);
    if (!bytes || bytes->size() != 4 || (*bytes)[0] == 127) co_return std::nullopt;
    // Taken after the literal checks, so a rejected literal uses no place. From here on the posted
    // work owes the give.
    if (!lookupsInFlight().take()) co_return std::nullopt;

    runtime::Completion<std::optional<std::string>> resolution;
    auto clock = options.clock;
    auto timeout = runtime::spawn(options.timerExecutor, [clock, resolution]() -> asio::awaitable<void> {
        co_await clock.sleep(answerTimeout);
        resolution.resume(std::nullopt);
    });
    asio::post(options.blockingExecutor, [lookup = options.lookup, ipv4, transport, resolution] {
        std::optional<std::string> found;
        try {
            found = lookup(ipv4, transport);
        } catch (const std::exception&) {
            // A failing lookup is an absent answer.
        }
        resolution.resume(std::move(found));
        lookupsInFlight().give();
    });

    std::optional<std::string> answer;
    try {
        auto waiting = resolution.wait();
        answer = co_await std::move(waiting);
    } catch (...) {
        // Only the caller's cancellation ends this wait (the resolution never
        // fails): it gets no answer, and the lookup runs on to its end.
    }
    // Without this, the timer would sleep on for the rest of the limit after an early answer.
    timeout.cancel();
    co_return answer;
}

}  // namespace vantely::NumericAddressResolver
