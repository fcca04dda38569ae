#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Net/DNSSD/HostPortEndpoint.hpp"
#include "Platform/Net/DNSSD/ServiceEndpoint.hpp"
#include "Platform/Runtime/Asio.hpp"

// DNS-SD over the system's mDNS daemon (avahi-daemon, reached on the system
// bus through libavahi-client, driven from the Asio loop): publishing one
// service instance while a listener runs, browsing the instances of a type,
// and resolving an instance's name to the addresses a dial tries.

namespace vantely::net::dnssd {

/// A published service instance; withdrawn when withdraw() is called or the
/// object is destroyed. Publishing never fails its owner: without a daemon,
/// or when another host holds the name (a collision), the instance simply
/// stays unadvertised; it is never renamed, since peers look for the exact
/// name.
class ServiceRegistration {
public:
    virtual ~ServiceRegistration() = default;
    /// Idempotent, any thread.
    virtual void withdraw() = 0;
    /// Whether the daemon has confirmed the instance (for tests and diagnostics).
    virtual bool isEstablished() const = 0;
};

/// Starts publishing `service` (its domain "local." or empty: the daemon's
/// default domain) at `port` with no text record.
std::shared_ptr<ServiceRegistration> publish(const runtime::asio::any_io_executor& executor,
                                             const ServiceEndpoint& service, std::uint16_t port);

/// A running browse; stopped when stop() is called or the object is destroyed.
class ServiceBrowse {
public:
    virtual ~ServiceBrowse() = default;
    /// Idempotent, any thread. A report already under way may still end
    /// after it returns; none begins later.
    virtual void stop() = 0;
};

/// The instance names of a browsed type present now, each once, whatever
/// the interfaces and address families they were seen on.
using BrowseResults = std::function<void(const std::vector<std::string>& instanceNames)>;

/// Browses for instances of `type` in `domain` ("local." or empty: the
/// daemon's default domain) and calls `onResults` on the daemon's strand
/// with the complete current set each time it changes. Never fails its
/// owner: without a daemon, or for texts that name no type, it reports
/// nothing until a daemon runs (then nothing at all for bad texts).
std::shared_ptr<ServiceBrowse> browse(std::string type, std::string domain, BrowseResults onResults);

enum class AddressFamilies { any, ipv4Only };

/// The addresses (numeric text) and port of `service`, IPv4 first. Throws
/// boost::system::system_error: host_not_found when the instance is not
/// found or not resolvable, another code when the daemon cannot be reached.
/// Waits until it has an answer: callers bound it with their own deadline,
/// and cancelling the awaiting task ends it (TaskCancelled).
runtime::asio::awaitable<std::vector<HostPortEndpoint>> resolve(ServiceEndpoint service, AddressFamilies families);

}  // namespace vantely::net::dnssd
