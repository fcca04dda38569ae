#include "VantelyAccessClient/Relay/PairingServicePost.hpp"

#include <chrono>
#include <cstddef>

#include "VantelyAccessClient/Routes/ServiceURLs.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

/// The wait for any progress, for the whole exchange, and how many requests
/// of one client may be under way at once.
constexpr auto requestTimeout = 12s;
constexpr auto resourceTimeout = 20s;
constexpr std::size_t concurrentRequests = 2;

}  // namespace

std::shared_ptr<const ServicePost> pairingServicePost(const URL& origin, bool allowLocalHTTP, std::string_view path,
                                                      ServicePostBounds bounds, AccessDiagnosticEvent::Stage stage,
                                                      runtime::asio::any_io_executor executor, runtime::Clock clock) {
    acceptServiceBaseURL(origin, allowLocalHTTP);
    return std::make_shared<const ServicePost>(
        appendingPathComponent(origin, path),
        ServicePost::Headers{{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}}, bounds, stage,
        std::move(executor),
        net::http::HTTPClientOptions{std::move(clock), requestTimeout, resourceTimeout, concurrentRequests});
}

}  // namespace vantely
