/*
 * Sends one bounded POST and returns the reply body once its head has been accepted. The exchange
 * template in the header calls post between encoding and decoding, and reads the status back
 * through the reference it passed in, also when post throws.
 */
#include "VantelyAccessClient/Routes/ServicePost.hpp"

#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/HTTPError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {
constexpr unsigned okStatus = 200;
}  // namespace

// clock_ is declared before client_, so it copies the clock before options is moved from.
ServicePost::ServicePost(URL endpoint, Headers headers, ServicePostBounds bounds, AccessDiagnosticEvent::Stage stage,
                         asio::any_io_executor executor, net::http::HTTPClientOptions options)
    : endpoint_(std::move(endpoint)),
      headers_(std::move(headers)),
      bounds_(bounds),
      stage_(stage),
      clock_(options.clock),
      client_(std::move(executor), std::move(options)) {}

asio::awaitable<Bytes> ServicePost::post(Bytes body, std::optional<std::int64_t>& status) const {
    if (body.size() > bounds_.request) fail(PairingError::capacity);
    auto starting = client_.start(net::http::HTTPRequest{"POST", endpoint_, headers_, std::move(body)});
    // Leaving this frame destroys the response, which closes its connection.
    std::unique_ptr<net::http::HTTPResponse> response = co_await std::move(starting);
    // Set before the checks, so the span of a refused reply still carries its status, such as 503.
    status = response->status();
    auto declared = response->declaredLength();
    // A reply without a declared length passes here; readBody then enforces the bound.
    if (response->status() != okStatus || (declared && *declared > bounds_.reply)) fail(PairingError::unavailable);
    try {
        auto reading = response->readBody(bounds_.reply);
        Bytes reply = co_await std::move(reading);
        co_return reply;
    } catch (const boost::system::system_error& error) {
        if (error.code() == net::http::HTTPError::bodyTooLarge) fail(PairingError::capacity);
        throw;
    }
}

}  // namespace vantely
