#include "Platform/Net/DNSSD/AvahiDaemon.hpp"

#include <algorithm>
#include <chrono>

#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely::net::dnssd {

namespace asio = runtime::asio;

AvahiDaemon& AvahiDaemon::shared() {
    // Never destroyed: no exit path waits for the strand or frees the client
    // off it. Creating a client makes blocking calls on the bus, hence the
    // executor for blocking work.
    static auto* daemon = new AvahiDaemon(asio::make_strand(blockingWorkExecutor()));
    return *daemon;
}

AvahiDaemon::AvahiDaemon(asio::any_io_executor strand) : poll_(strand), reconnect_(strand) {}

AvahiClient* AvahiDaemon::runningClient() {
    if (!client_ && !reconnecting_) connect();
    return state_ == AVAHI_CLIENT_S_RUNNING ? client_ : nullptr;
}

void AvahiDaemon::observe(std::shared_ptr<Observer> observer) { observers_.push_back(std::move(observer)); }

void AvahiDaemon::forget(const Observer* observer) {
    std::erase_if(observers_, [observer](const auto& kept) { return kept.get() == observer; });
}

void AvahiDaemon::connect() {
    ++generation_;
    state_ = AVAHI_CLIENT_CONNECTING;
    int error = 0;
    // The client reports its first state from inside avahi_client_new().
    client_ = avahi_client_new(poll_.api(), AVAHI_CLIENT_NO_FAIL, onClientState, this, &error);
    if (!client_) {
        state_ = AVAHI_CLIENT_FAILURE;
        reconnectLater();
    }
}

void AvahiDaemon::onClientState(AvahiClient* client, AvahiClientState state, void* userdata) {
    auto& self = *static_cast<AvahiDaemon*>(userdata);
    self.client_ = client;  // not yet stored when called from inside avahi_client_new()
    self.state_ = state;
    switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self.notify([client](Observer& observer) { observer.daemonRunning(client); });
            break;
        case AVAHI_CLIENT_S_REGISTERING:
        case AVAHI_CLIENT_S_COLLISION:
            self.notify([](Observer& observer) { observer.daemonSuspended(); });
            break;
        case AVAHI_CLIENT_CONNECTING:
            self.notify([](Observer& observer) { observer.daemonLost(); });
            break;
        case AVAHI_CLIENT_FAILURE:
            // Not freed from inside its own callback.
            asio::post(self.strand(), [&self, generation = self.generation_] { self.drop(generation); });
            break;
    }
}

void AvahiDaemon::drop(std::uint64_t generation) {
    if (generation != generation_ || !client_) return;
    notify([](Observer& observer) { observer.daemonLost(); });
    avahi_client_free(client_);
    client_ = nullptr;
    state_ = AVAHI_CLIENT_FAILURE;
    reconnectLater();
}

void AvahiDaemon::reconnectLater() {
    if (reconnecting_ || observers_.empty()) return;
    reconnecting_ = true;
    reconnect_.expires_after(std::chrono::seconds(1));
    reconnect_.async_wait([this](const boost::system::error_code&) {
        reconnecting_ = false;
        if (!client_ && !observers_.empty()) connect();
    });
}

template <class Notify>
void AvahiDaemon::notify(Notify notifyOne) {
    // Observers may come and go while being told.
    auto told = observers_;
    for (const auto& observer : told)
        if (std::find(observers_.begin(), observers_.end(), observer) != observers_.end()) notifyOne(*observer);
}

}  // namespace vantely::net::dnssd
