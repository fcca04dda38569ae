// Placeholders so every module links while its parts are being written in
// parallel; each owner deletes the definitions it replaces.
#include <stdexcept>

#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"

namespace vantely::net {

[[noreturn]] static void pending(const char* what) { throw std::logic_error(std::string(what) + " is not built yet"); }

// DNS-SD (owner: DNS-SD)
namespace dnssd {
std::shared_ptr<ServiceRegistration> publish(const runtime::asio::any_io_executor&, const ServiceEndpoint&,
                                             std::uint16_t) {
    pending("DNS-SD");
}
runtime::asio::awaitable<std::vector<HostPortEndpoint>> resolve(ServiceEndpoint, AddressFamilies) {
    pending("DNS-SD");
}
}  // namespace dnssd

}  // namespace vantely::net
