#pragma once

#include <avahi-common/watch.h>

#include "Platform/Runtime/Asio.hpp"

// Avahi's event-loop abstraction served by Asio, so the Avahi client runs on
// our own loop instead of a thread of its own.
//
// Descriptor watches wait on a duplicate of the descriptor Avahi hands over:
// Avahi keeps and closes its own, and libdbus watches one socket twice (once
// per direction), which a single epoll registration cannot hold. Timeouts run
// on continuous-clock timers. Every callback runs on the strand given here,
// and every function of api() must be called there too: libavahi-client is
// not thread-safe, so all its objects live on that one strand.

namespace vantely::net::dnssd {

class AvahiAsioPoll {
public:
    explicit AvahiAsioPoll(runtime::asio::any_io_executor strand);
    AvahiAsioPoll(const AvahiAsioPoll&) = delete;
    AvahiAsioPoll& operator=(const AvahiAsioPoll&) = delete;

    /// Valid while this object lives; whoever creates watches and timeouts
    /// through it frees them before it goes away.
    const AvahiPoll* api() const { return &api_; }

    const runtime::asio::any_io_executor& strand() const { return strand_; }

private:
    AvahiPoll api_{};
    runtime::asio::any_io_executor strand_;
};

}  // namespace vantely::net::dnssd
