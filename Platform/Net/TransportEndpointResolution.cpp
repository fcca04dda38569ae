/*
 * Resolves a dial target to a list of TCP endpoints in coroutines that share no state between
 * calls. A service goes to DNS-SD; otherwise the host is first parsed as an address, and a name
 * lookup happens only if that parse fails. The coroutines take their inputs by value, so these
 * live in the coroutine frame across each suspension.
 */
#include "Platform/Net/TransportEndpointResolution.hpp"

#include <string>

#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;

asio::awaitable<std::vector<tcp::endpoint>> resolveHostName(HostPortEndpoint endpoint, bool ipv4Only) {
    tcp::resolver resolver(blockingWorkExecutor());
    auto service = std::to_string(endpoint.port);
    // The port travels as decimal digits, so port 443 becomes "443" and is never looked up as a
    // service name.
    auto flags = tcp::resolver::numeric_service;
    tcp::resolver::results_type results;
    if (ipv4Only)
        results = co_await resolver.async_resolve(tcp::v4(), endpoint.host, service, flags, asio::use_awaitable);
    else
        results = co_await resolver.async_resolve(endpoint.host, service, flags, asio::use_awaitable);
    std::vector<tcp::endpoint> found;
    for (const auto& entry : results) found.push_back(entry.endpoint());
    co_return found;
}

asio::awaitable<std::vector<tcp::endpoint>> resolveService(ServiceEndpoint service, bool ipv4Only) {
    auto families = ipv4Only ? dnssd::AddressFamilies::ipv4Only : dnssd::AddressFamilies::any;
    // Calls with arguments are named before they are awaited: g++ 12 may
    // destroy temporaries of a co_await expression twice.
    auto resolving = dnssd::resolve(std::move(service), families);
    std::vector<HostPortEndpoint> answers = co_await std::move(resolving);
    std::vector<tcp::endpoint> found;
    for (const auto& answer : answers) {
        boost::system::error_code invalid;
        auto address = asio::ip::make_address(answer.host, invalid);
        // An answer whose host does not parse as an address is skipped, so the list can come back
        // empty without an exception.
        if (!invalid) found.emplace_back(address, answer.port);
    }
    co_return found;
}

}  // namespace

asio::awaitable<std::vector<tcp::endpoint>> resolveTransportEndpoint(TransportEndpoint endpoint, bool ipv4Only) {
    if (auto* service = std::get_if<ServiceEndpoint>(&endpoint)) {
        auto resolving = resolveService(std::move(*service), ipv4Only);
        std::vector<tcp::endpoint> found = co_await std::move(resolving);
        co_return found;
    }
    auto& hostPort = std::get<HostPortEndpoint>(endpoint);
    boost::system::error_code notNumeric;
    // The error_code overload makes the parse itself the test: failure means a host name, not an
    // error. On success ipv4Only is not consulted.
    auto address = asio::ip::make_address(hostPort.host, notNumeric);
    if (!notNumeric) co_return std::vector<tcp::endpoint>{tcp::endpoint(address, hostPort.port)};
    auto resolving = resolveHostName(std::move(hostPort), ipv4Only);
    std::vector<tcp::endpoint> found = co_await std::move(resolving);
    co_return found;
}

}  // namespace vantely::net
