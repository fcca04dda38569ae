#pragma once

#include <avahi-client/client.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Net/DNSSD/AvahiAsioPoll.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/ContinuousTimer.hpp"

// The process's one connection to avahi-daemon (libavahi-client on the
// system bus; DBUS_SYSTEM_BUS_ADDRESS, read once per process by libdbus,
// chooses another bus). Created on first use, kept for the life of the
// process. Everything but shared() and strand() is called on strand() only,
// and so is everything done with the client it hands out.
//
// The client is made with AVAHI_CLIENT_NO_FAIL, so a daemon that starts
// later is picked up; when the client fails (the bus went away, say), it is
// dropped and, while anyone still waits for a running daemon, made again a
// second later.

namespace vantely::net::dnssd {

class AvahiDaemon {
public:
    /// Told of the daemon's state on the strand. Whoever holds Avahi objects
    /// made with the client observes, so it can free them in time.
    class Observer {
    public:
        virtual ~Observer() = default;
        /// The daemon runs (again): entry groups may be committed.
        virtual void daemonRunning(AvahiClient* client) = 0;
        /// The daemon is (re-)establishing its host name: entry groups must
        /// be withdrawn and committed again once it runs.
        virtual void daemonSuspended() = 0;
        /// The client is going away: free every object made with it now.
        virtual void daemonLost() = 0;
    };

    static AvahiDaemon& shared();

    const runtime::asio::any_io_executor& strand() const { return poll_.strand(); }

    /// The client while the daemon runs; null while it cannot be reached.
    /// Connects on first use.
    AvahiClient* runningClient();

    /// Kept (alive) and told of every change until forgotten.
    void observe(std::shared_ptr<Observer> observer);
    void forget(const Observer* observer);

private:
    explicit AvahiDaemon(runtime::asio::any_io_executor strand);

    static void onClientState(AvahiClient* client, AvahiClientState state, void* userdata);
    void connect();
    void drop(std::uint64_t generation);
    void reconnectLater();
    template <class Notify>
    void notify(Notify notifyOne);

    AvahiAsioPoll poll_;
    AvahiClient* client_ = nullptr;
    AvahiClientState state_ = AVAHI_CLIENT_CONNECTING;
    /// Counts clients made, so a failure reported by an earlier one is not
    /// taken for the current one's.
    std::uint64_t generation_ = 0;
    std::vector<std::shared_ptr<Observer>> observers_;
    runtime::ContinuousTimer reconnect_;
    bool reconnecting_ = false;
};

}  // namespace vantely::net::dnssd
