#include "VantelyAccessClient/Relay/PairingTransport.hpp"

#include <chrono>
#include <memory>
#include <utility>
#include <variant>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Routes/ServicePost.hpp"
#include "VantelyAccessClient/Routes/ServiceURLs.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

/// The HTTP client of one transport: the wait for any progress, for the
/// whole exchange, and how many requests may be under way at once.
constexpr auto requestTimeout = 12s;
constexpr auto resourceTimeout = 20s;
constexpr std::size_t concurrentRequests = 2;

PairingReply pairingReplyOf(const Bytes& body) {
    auto decoded = coding::decodeJSON<PairingReply>(textOf(body), PairingTransport::maximumReplyBytes);
    if (const auto* refused = std::get_if<PairingReply::Failure>(&decoded.value)) fail(refused->value);
    return decoded;
}

}  // namespace

PairingTransport PairingTransport::live(const URL& origin, bool allowLocalHTTP, asio::any_io_executor executor,
                                        runtime::Clock clock) {
    acceptServiceBaseURL(origin, allowLocalHTTP);
    auto endpoint = std::make_shared<const ServicePost>(
        appendingPathComponent(origin, "v1/pairing"),
        ServicePost::Headers{{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
        ServicePostBounds{maximumCommandBytes, maximumReplyBytes}, AccessDiagnosticEvent::Stage::pairingRequest,
        std::move(executor),
        net::http::HTTPClientOptions{std::move(clock), requestTimeout, resourceTimeout, concurrentRequests});
    return PairingTransport{[endpoint](PairingCommand command) {
        auto shared = std::make_shared<const PairingCommand>(std::move(command));
        return ServicePost::exchange<PairingReply>(
            endpoint, [shared] { return PairingCrypto::canonicalJSON(*shared); }, pairingReplyOf);
    }};
}

}  // namespace vantely
