// resolve(): Avahi service resolvers, one per address family.
//
// A resolver whose query protocol or address protocol is left unspecified
// asks over IPv6 for an IPv6 address only, so each family gets a resolver of
// its own: A records over IPv4, and (unless IPv4 only) AAAA records over IPv6.
// Our instances carry no text record, so no resolver waits for one.

#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Net/DNSSD/AvahiDaemon.hpp"
#include "Platform/Net/DNSSD/AvahiServiceText.hpp"
#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net::dnssd {
namespace {

namespace asio = runtime::asio;
using Endpoints = std::vector<HostPortEndpoint>;

/// How long an IPv6 answer waits for the IPv4 one, which comes first in the
/// list (the resolution delay of RFC 8305 section 3).
constexpr auto resolutionDelay = std::chrono::milliseconds(50);

const boost::system::error_code notFound = asio::error::host_not_found;
const boost::system::error_code daemonUnreachable = asio::error::host_not_found_try_again;

bool isDaemonFailure(int avahiError) {
    return avahiError == AVAHI_ERR_DISCONNECTED || avahiError == AVAHI_ERR_NO_DAEMON ||
           avahiError == AVAHI_ERR_DBUS_ERROR || avahiError == AVAHI_ERR_BAD_STATE;
}

bool isLinkLocal(const AvahiAddress& address) {
    const auto& bytes = address.data.ipv6.address;
    return address.proto == AVAHI_PROTO_INET6 && bytes[0] == 0xfe && (bytes[1] & 0xc0) == 0x80;
}

/// Numeric text; a link-local IPv6 address carries its interface index,
/// without which it cannot be dialled.
std::string addressText(const AvahiAddress& address, AvahiIfIndex interface) {
    char text[AVAHI_ADDRESS_STR_MAX] = {};
    if (!avahi_address_snprint(text, sizeof text, &address)) return {};
    std::string host(text);
    if (isLinkLocal(address) && interface > 0) host += "%" + std::to_string(interface);
    return host;
}

/// One resolution, on the daemon's strand from start() to its end.
class ServiceLookup final : public AvahiDaemon::Observer, public std::enable_shared_from_this<ServiceLookup> {
public:
    using Answer = runtime::Completion<Endpoints>;

    ServiceLookup(AvahiDaemon& daemon, ServiceEndpoint service, AddressFamilies families, Answer answer)
        : daemon_(daemon), service_(std::move(service)), answer_(std::move(answer)), delay_(daemon.strand()) {
        lookups_.emplace_back(AVAHI_PROTO_INET);
        if (families == AddressFamilies::any) lookups_.emplace_back(AVAHI_PROTO_INET6);
    }

    void start() {
        if (over_) return;  // cancelled before it began
        AvahiClient* client = daemon_.runningClient();
        if (!client) return fail(daemonUnreachable);
        daemon_.observe(shared_from_this());
        for (auto& lookup : lookups_) {
            lookup.resolver = avahi_service_resolver_new(
                client, AVAHI_IF_UNSPEC, lookup.protocol, service_.name.c_str(), service_.type.c_str(),
                avahiDomain(service_), lookup.protocol, AVAHI_LOOKUP_NO_TXT, onResolved, this);
            lookup.ended = lookup.resolver == nullptr;
        }
        if (allEnded()) fail(isDaemonFailure(avahi_client_errno(client)) ? daemonUnreachable : notFound);
    }

    /// The awaiting task is gone: nobody takes an answer.
    void cancel() { finish(); }

    void daemonRunning(AvahiClient*) override {}
    void daemonSuspended() override {}
    void daemonLost() override { fail(daemonUnreachable); }

private:
    struct FamilyLookup {
        explicit FamilyLookup(AvahiProtocol protocol) : protocol(protocol) {}
        AvahiProtocol protocol;
        AvahiServiceResolver* resolver = nullptr;
        std::optional<HostPortEndpoint> found;
        bool ended = false;
    };

    static void onResolved(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol,
                           AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                           const AvahiAddress* address, std::uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                           void* userdata) {
        auto self = static_cast<ServiceLookup*>(userdata)->shared_from_this();  // finishing may forget it
        for (auto& lookup : self->lookups_) {
            if (lookup.resolver != resolver) continue;
            // The first answer is the answer: a resolver would go on
            // reporting changes.
            avahi_service_resolver_free(std::exchange(lookup.resolver, nullptr));
            lookup.ended = true;
            if (event == AVAHI_RESOLVER_FOUND && address) {
                auto host = addressText(*address, interface);
                if (!host.empty()) lookup.found = HostPortEndpoint{std::move(host), port};
            }
        }
        self->settle();
    }

    void settle() {
        if (over_) return;
        if (lookups_.front().found || allEnded()) return answerWithFound();
        if (!delaying_ && lookups_.back().found) {
            delaying_ = true;
            delay_.expires_after(resolutionDelay);
            delay_.async_wait([self = shared_from_this()](const boost::system::error_code&) {
                if (!self->over_) self->answerWithFound();
            });
        }
    }

    void answerWithFound() {
        Endpoints endpoints;
        for (auto& lookup : lookups_)
            if (lookup.found) endpoints.push_back(std::move(*lookup.found));
        if (endpoints.empty()) return fail(notFound);
        finish();
        answer_.resume(std::move(endpoints));
    }

    void fail(const boost::system::error_code& error) {
        if (over_) return;
        finish();
        answer_.fail(std::make_exception_ptr(boost::system::system_error(error)));
    }

    void finish() {
        over_ = true;
        for (auto& lookup : lookups_)
            if (lookup.resolver) avahi_service_resolver_free(std::exchange(lookup.resolver, nullptr));
        delay_.cancel();
        daemon_.forget(this);
    }

    bool allEnded() const {
        for (const auto& lookup : lookups_)
            if (!lookup.ended) return false;
        return true;
    }

    AvahiDaemon& daemon_;
    const ServiceEndpoint service_;
    Answer answer_;
    /// IPv4 first.
    std::vector<FamilyLookup> lookups_;
    runtime::ContinuousTimer delay_;
    bool delaying_ = false;
    bool over_ = false;
};

}  // namespace

runtime::asio::awaitable<std::vector<HostPortEndpoint>> resolve(ServiceEndpoint service, AddressFamilies families) {
    if (!isBoundedService(service)) throw boost::system::system_error(notFound);
    auto& daemon = AvahiDaemon::shared();
    ServiceLookup::Answer answer;
    auto lookup = std::make_shared<ServiceLookup>(daemon, std::move(service), families, answer);
    asio::post(daemon.strand(), [lookup] { lookup->start(); });
    auto token = co_await runtime::currentCancellation();
    auto cancelling =
        token.onCancel([&daemon, lookup] { asio::post(daemon.strand(), [lookup] { lookup->cancel(); }); });
    auto answered = answer.wait();
    Endpoints endpoints = co_await std::move(answered);
    co_return endpoints;
}

}  // namespace vantely::net::dnssd
