// browse(): one Avahi service browser per browse, made whenever the daemon runs.
//
// Avahi reports each instance once per interface and address family it was
// seen on, and takes it back the same way; an instance is present while any
// of those sightings is.

#include <avahi-client/lookup.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Platform/Net/DNSSD/AvahiDaemon.hpp"
#include "Platform/Net/DNSSD/AvahiServiceText.hpp"
#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"

namespace vantely::net::dnssd {
namespace {

namespace asio = runtime::asio;

/// The strand side of a browse: its Avahi browser and what it has seen.
class InstanceBrowser final : public AvahiDaemon::Observer, public std::enable_shared_from_this<InstanceBrowser> {
public:
    InstanceBrowser(ServiceEndpoint service, BrowseResults onResults)
        : service_(std::move(service)), onResults_(std::move(onResults)) {}

    void start(AvahiDaemon& daemon) {
        if (stopped_) return;
        daemon.observe(shared_from_this());
        if (AvahiClient* client = daemon.runningClient()) daemonRunning(client);
    }

    /// Any thread: no report begins after this.
    void markStopped() { stopped_ = true; }

    void finish(AvahiDaemon& daemon) {
        freeBrowser();
        daemon.forget(this);
        onResults_ = nullptr;
    }

    void daemonRunning(AvahiClient* client) override {
        if (browser_ || stopped_) return;
        browser_ = avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, service_.type.c_str(),
                                             avahiDomain(service_), AvahiLookupFlags(0), onEvent, this);
    }
    void daemonSuspended() override {}
    void daemonLost() override { forgetAll(); }

private:
    /// Where and as what one instance was seen.
    using Sighting = std::tuple<AvahiIfIndex, AvahiProtocol, std::string>;

    static void onEvent(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                        const char* name, const char*, const char*, AvahiLookupResultFlags, void* userdata) {
        auto& self = *static_cast<InstanceBrowser*>(userdata);
        switch (event) {
            case AVAHI_BROWSER_NEW:
                if (name) self.sightings_.emplace(interface, protocol, name);
                break;
            case AVAHI_BROWSER_REMOVE:
                if (name) self.sightings_.erase(Sighting{interface, protocol, name});
                break;
            case AVAHI_BROWSER_FAILURE:
                // Made again when the daemon next runs; not freed inside its own callback.
                asio::post(AvahiDaemon::shared().strand(), [self = self.shared_from_this()] { self->forgetAll(); });
                return;
            default:
                return;
        }
        self.report();
    }

    void forgetAll() {
        freeBrowser();
        bool hadAny = !sightings_.empty();
        sightings_.clear();
        if (hadAny) report();
    }

    void report() {
        if (stopped_ || !onResults_) return;
        std::set<std::string> names;
        for (const auto& sighting : sightings_) names.insert(std::get<2>(sighting));
        onResults_(std::vector<std::string>(names.begin(), names.end()));
    }

    void freeBrowser() {
        if (auto* browser = std::exchange(browser_, nullptr)) avahi_service_browser_free(browser);
    }

    const ServiceEndpoint service_;
    BrowseResults onResults_;
    AvahiServiceBrowser* browser_ = nullptr;
    std::set<Sighting> sightings_;
    std::atomic<bool> stopped_{false};
};

class AvahiServiceBrowse final : public ServiceBrowse {
public:
    explicit AvahiServiceBrowse(std::shared_ptr<InstanceBrowser> browser) : browser_(std::move(browser)) {}
    ~AvahiServiceBrowse() override { stop(); }

    void stop() override {
        if (stopped_.exchange(true)) return;
        browser_->markStopped();
        auto& daemon = AvahiDaemon::shared();
        asio::post(daemon.strand(), [&daemon, browser = browser_] { browser->finish(daemon); });
    }

private:
    std::shared_ptr<InstanceBrowser> browser_;
    std::atomic<bool> stopped_{false};
};

}  // namespace

std::shared_ptr<ServiceBrowse> browse(std::string type, std::string domain, BrowseResults onResults) {
    // Any instance name will do for the texts' check: only the type and domain are sent.
    ServiceEndpoint service{"browse", std::move(type), std::move(domain)};
    auto browser = std::make_shared<InstanceBrowser>(service, std::move(onResults));
    auto handle = std::make_shared<AvahiServiceBrowse>(browser);
    if (!isBoundedService(service)) {
        handle->stop();  // nothing can be browsed under such texts
        return handle;
    }
    auto& daemon = AvahiDaemon::shared();
    asio::post(daemon.strand(), [&daemon, browser] { browser->start(daemon); });
    return handle;
}

}  // namespace vantely::net::dnssd
