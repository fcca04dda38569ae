// publish(): one Avahi entry group per published instance.

#include <avahi-client/publish.h>
#include <avahi-common/error.h>

#include <atomic>
#include <memory>
#include <utility>

#include "Platform/Net/DNSSD/AvahiDaemon.hpp"
#include "Platform/Net/DNSSD/AvahiServiceText.hpp"
#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"

namespace vantely::net::dnssd {
namespace {

namespace asio = runtime::asio;

/// A name this daemon already holds, or texts it refuses: the answer would
/// be the same next time, so the instance stays unadvertised for good.
bool isLastingRefusal(int error) {
    switch (error) {
        case AVAHI_ERR_COLLISION:
        case AVAHI_ERR_INVALID_SERVICE_NAME:
        case AVAHI_ERR_INVALID_SERVICE_TYPE:
        case AVAHI_ERR_INVALID_DOMAIN_NAME:
        case AVAHI_ERR_INVALID_PORT:
        case AVAHI_ERR_NOT_PERMITTED:
        case AVAHI_ERR_ACCESS_DENIED:
            return true;
        default:
            return false;
    }
}

/// The strand side of a registration: its entry group, made whenever the
/// daemon runs, until the name is withdrawn or lost to a collision.
class Advertisement final : public AvahiDaemon::Observer, public std::enable_shared_from_this<Advertisement> {
public:
    Advertisement(ServiceEndpoint service, std::uint16_t port) : service_(std::move(service)), port_(port) {}

    bool isEstablished() const { return established_.load(); }

    void start(AvahiDaemon& daemon) {
        daemon.observe(shared_from_this());
        if (AvahiClient* client = daemon.runningClient()) daemonRunning(client);
    }

    void withdraw(AvahiDaemon& daemon) {
        over_ = true;
        freeGroup();
        daemon.forget(this);
    }

    void daemonRunning(AvahiClient* client) override {
        if (group_ || over_) return;
        group_ = avahi_entry_group_new(client, onGroupState, this);
        if (!group_) return;  // tried again when the daemon next comes back
        int added = avahi_entry_group_add_service(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0),
                                                  service_.name.c_str(), service_.type.c_str(), avahiDomain(service_),
                                                  nullptr, port_, nullptr);
        if (added < 0) {
            over_ = isLastingRefusal(added);
            freeGroup();
        } else if (avahi_entry_group_commit(group_) < 0) {
            freeGroup();
        }
    }
    void daemonSuspended() override { freeGroup(); }
    void daemonLost() override { freeGroup(); }

private:
    static void onGroupState(AvahiEntryGroup*, AvahiEntryGroupState state, void* userdata) {
        auto& self = *static_cast<Advertisement*>(userdata);
        self.established_ = state == AVAHI_ENTRY_GROUP_ESTABLISHED;
        if (state != AVAHI_ENTRY_GROUP_COLLISION && state != AVAHI_ENTRY_GROUP_FAILURE) return;
        // Another host holds the name: peers dial that exact name, so ours is
        // never renamed and stays unadvertised. (A failure is retried when the
        // daemon next comes back.) The group is not freed inside its callback.
        bool collided = state == AVAHI_ENTRY_GROUP_COLLISION;
        asio::post(AvahiDaemon::shared().strand(), [self = self.shared_from_this(), collided] {
            if (collided) self->over_ = true;
            self->freeGroup();
        });
    }

    void freeGroup() {
        established_ = false;
        if (auto* group = std::exchange(group_, nullptr)) avahi_entry_group_free(group);
    }

    const ServiceEndpoint service_;
    const std::uint16_t port_;
    AvahiEntryGroup* group_ = nullptr;
    /// Withdrawn, or lost for good: no group is made again.
    bool over_ = false;
    std::atomic<bool> established_{false};
};

class AvahiServiceRegistration final : public ServiceRegistration {
public:
    explicit AvahiServiceRegistration(std::shared_ptr<Advertisement> advertisement)
        : advertisement_(std::move(advertisement)) {}
    ~AvahiServiceRegistration() override { withdraw(); }

    void withdraw() override {
        if (withdrawn_.exchange(true)) return;
        auto& daemon = AvahiDaemon::shared();
        asio::post(daemon.strand(), [&daemon, advertisement = advertisement_] { advertisement->withdraw(daemon); });
    }
    bool isEstablished() const override { return !withdrawn_ && advertisement_->isEstablished(); }

private:
    std::shared_ptr<Advertisement> advertisement_;
    std::atomic<bool> withdrawn_{false};
};

}  // namespace

std::shared_ptr<ServiceRegistration> publish(const runtime::asio::any_io_executor&, const ServiceEndpoint& service,
                                             std::uint16_t port) {
    auto advertisement = std::make_shared<Advertisement>(service, port);
    auto registration = std::make_shared<AvahiServiceRegistration>(advertisement);
    if (!isBoundedService(service)) {
        registration->withdraw();  // nothing to advertise under such a name
        return registration;
    }
    auto& daemon = AvahiDaemon::shared();
    asio::post(daemon.strand(), [&daemon, advertisement] { advertisement->start(daemon); });
    return registration;
}

}  // namespace vantely::net::dnssd
