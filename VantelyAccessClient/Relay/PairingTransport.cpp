#include "VantelyAccessClient/Relay/PairingTransport.hpp"

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/system/system_error.hpp>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Net/HTTP/HTTPClient.hpp"
#include "Platform/Net/HTTP/HTTPError.hpp"
#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using namespace std::chrono_literals;

constexpr std::uint16_t httpsPort = 443;
/// The HTTP client of one transport: the wait for any progress, for the
/// whole exchange, and how many requests may be under way at once.
constexpr auto requestTimeout = 12s;
constexpr auto resourceTimeout = 20s;
constexpr std::size_t concurrentRequests = 2;

bool isSecureServiceOrigin(const URL& origin) {
    if (origin.scheme() != "https" || origin.host() != defaults::serviceHostName()) return false;
    return !origin.portText() || origin.port() == httpsPort;
}

bool isLocalOrigin(const URL& origin, bool allowLocalHTTP) {
    return allowLocalHTTP && origin.scheme() == "http" && net::http::isLoopbackHostName(origin.host());
}

bool isBareOrigin(const URL& origin) {
    return !origin.user() && !origin.password() && !origin.query() && !origin.fragment() &&
           (origin.path().empty() || origin.path() == "/");
}

/// The origin with the path component "v1/pairing".
URL pairingEndpoint(const URL& origin) {
    std::string text = origin.absoluteString();
    if (!text.empty() && text.back() == '/') text.pop_back();
    auto endpoint = URL::parse(text + "/v1/pairing");
    if (!endpoint) fail(PairingError::invalidLink);
    return *endpoint;
}

class PairingPoster {
public:
    PairingPoster(URL endpoint, asio::any_io_executor executor, runtime::Clock clock)
        : endpoint_(std::move(endpoint)),
          clock_(clock),
          client_(std::move(executor),
                  net::http::HTTPClientOptions{std::move(clock), requestTimeout, resourceTimeout, concurrentRequests}) {}

    /// Keeps the poster for as long as the call runs.
    static asio::awaitable<PairingReply> send(std::shared_ptr<const PairingPoster> self, PairingCommand command) {
        AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::pairingRequest, self->clock_);
        std::optional<std::int64_t> status;
        std::exception_ptr failure;
        try {
            auto posting = self->post(std::move(command), status);
            PairingReply reply = co_await std::move(posting);
            span.finish(nullptr, status);
            co_return reply;
        } catch (...) {
            failure = std::current_exception();
        }
        span.finish(failure, status);
        std::rethrow_exception(failure);
    }

private:
    /// Sets `status` once a response head came.
    asio::awaitable<PairingReply> post(PairingCommand command, std::optional<std::int64_t>& status) const {
        Bytes body = PairingCrypto::canonicalJSON(command);
        if (body.size() > PairingTransport::maximumCommandBytes) fail(PairingError::capacity);
        net::http::HTTPRequest request{
            "POST",
            endpoint_,
            {{"Content-Type", "application/json"}, {"Cache-Control", "no-store"}},
            std::move(body),
        };
        auto starting = client_.start(std::move(request));
        std::unique_ptr<net::http::HTTPResponse> response = co_await std::move(starting);
        status = response->status();
        auto declared = response->declaredLength();
        if (response->status() != 200 || (declared && *declared > PairingTransport::maximumReplyBytes))
            fail(PairingError::unavailable);
        Bytes reply;
        try {
            auto reading = response->readBody(PairingTransport::maximumReplyBytes);
            reply = co_await std::move(reading);
        } catch (const boost::system::system_error& error) {
            if (error.code() == net::http::HTTPError::bodyTooLarge) fail(PairingError::capacity);
            throw;
        }
        auto decoded = coding::decodeJSON<PairingReply>(textOf(reply), PairingTransport::maximumReplyBytes);
        if (const auto* refused = std::get_if<PairingReply::Failure>(&decoded.value)) fail(refused->value);
        co_return decoded;
    }

    URL endpoint_;
    runtime::Clock clock_;
    net::http::HTTPClient client_;
};

}  // namespace

PairingTransport PairingTransport::live(const URL& origin, bool allowLocalHTTP, asio::any_io_executor executor,
                                        runtime::Clock clock) {
    bool acceptable = isSecureServiceOrigin(origin) || isLocalOrigin(origin, allowLocalHTTP);
    if (!acceptable || !isBareOrigin(origin)) fail(PairingError::invalidLink);
    auto poster = std::make_shared<const PairingPoster>(pairingEndpoint(origin), std::move(executor), std::move(clock));
    return PairingTransport{
        [poster](PairingCommand command) { return PairingPoster::send(poster, std::move(command)); }};
}

}  // namespace vantely
