/*
 * Sends signed rendezvous requests to the service and turns each reply body into a result checked
 * against the request it answers. The endpoint is built once and shared; each send adds one
 * callback that encodes the request and one that decodes the reply.
 */
#include "VantelyAccessClient/Routes/RendezvousExchange.hpp"

#include <chrono>
#include <memory>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Routes/ServicePost.hpp"
#include "VantelyAccessClient/Routes/ServiceURLs.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

/// The HTTP client every copy of a transport shares: the wait for any
/// progress, for the whole exchange, and how many requests may be under way.
constexpr auto rendezvousRequestTimeout = 20s;
// With both limits at 20 seconds, an exchange that keeps making progress is still ended at 20
// seconds.
constexpr auto rendezvousResourceTimeout = 20s;
constexpr std::size_t concurrentRendezvousRequests = 4;

}  // namespace

// Needs only the body and the sent request, with no network state; errors from decoding and from
// the match against the request reach the caller as exceptions.
RendezvousResponse::Result rendezvousResult(ByteView body, const RendezvousRequest& sent) {
    auto response = coding::decodeJSON<RendezvousResponse>(textOf(body), RendezvousTransport::maximumReplyBytes);
    return response.answering(sent);
}

RendezvousTransport::Send rendezvousExchange(const URL& base, asio::any_io_executor executor, runtime::Clock clock) {
    // Held by shared_ptr so that copies of the returned function use the same endpoint, and with
    // it the same limit of 4 concurrent requests.
    auto endpoint = std::make_shared<const ServicePost>(
        appendingPathComponent(base, "v3/rendezvous"),
        ServicePost::Headers{{"Content-Type", "application/json"},
                             {"Cache-Control", "no-store"},
                             {"X-Vantely-Carriage", "1"}},
        ServicePostBounds{RendezvousTransport::maximumRequestBytes, RendezvousTransport::maximumReplyBytes},
        AccessDiagnosticEvent::Stage::rendezvousRequest, std::move(executor),
        net::http::HTTPClientOptions{std::move(clock), rendezvousRequestTimeout, rendezvousResourceTimeout,
                                     concurrentRendezvousRequests});
    return [endpoint](SignedPairing<RendezvousRequest> request) {
        // Both callbacks need the request and may run after this lambda returns, so they share one
        // immutable copy. The reply is thus checked against the very payload that was encoded.
        auto shared = std::make_shared<const SignedPairing<RendezvousRequest>>(std::move(request));
        return ServicePost::exchange<RendezvousResponse::Result>(
            endpoint, [shared] { return PairingCrypto::canonicalJSON(*shared); },
            [shared](const Bytes& body) { return rendezvousResult(body, shared->payload); });
    };
}

}  // namespace vantely
