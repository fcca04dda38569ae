#pragma once

#include <cstddef>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

// The HTTP client of the service clients: "https" over TLS 1.3 with the
// server's certificate and name verified (ServerTLSContext.hpp), plain
// "http" only to loopback names (ServiceTarget.hpp). It keeps no cookies and
// no cache, and it never follows a redirect: a 3xx answer is simply the
// response. That holds for every client of the service alike, so none of
// them has a redirect policy of its own to get wrong. Each request has a
// connection of its own, closed when its response is destroyed.
//
// The response head is handed over before any of the body, so the caller
// can judge the status and the declared length first; the body is then read
// under a limit of the caller's, apart from what the head declared.
//
// Failures are boost::system::system_error: HTTPError, the HTTP parser's,
// the network's or TLS's own code. Cancelling the awaiting task closes the
// connection; the task then fails with the runtime's TaskCancelled.

namespace vantely::net::http {

struct HTTPClientOptions {
    runtime::Clock clock = runtime::Clock::continuous();
    /// Longest wait for any progress: the connection, the head, each piece of the body.
    runtime::Clock::duration requestTimeout = std::chrono::seconds(60);
    /// Longest time from the start of a request to the end of its body.
    runtime::Clock::duration resourceTimeout = std::chrono::seconds(60);
    /// Requests beyond this many wait for one under way to end.
    std::size_t maximumConcurrentRequests = 4;
};

struct HTTPRequest {
    std::string method;
    URL url;
    /// Sent as given, after Host and Content-Length.
    std::vector<std::pair<std::string, std::string>> headers;
    Bytes body;
};

class HTTPResponse {
public:
    virtual ~HTTPResponse() = default;
    HTTPResponse(const HTTPResponse&) = delete;
    HTTPResponse& operator=(const HTTPResponse&) = delete;

    unsigned status() const { return status_; }
    /// The Content-Length the head declared, if any.
    std::optional<std::uint64_t> declaredLength() const { return declaredLength_; }

    /// The whole body, once. HTTPError::bodyTooLarge as soon as more than
    /// `limit` bytes arrived; more than that is never kept.
    virtual runtime::asio::awaitable<Bytes> readBody(std::size_t limit) = 0;

protected:
    HTTPResponse(unsigned status, std::optional<std::uint64_t> declaredLength)
        : status_(status), declaredLength_(declaredLength) {}

private:
    unsigned status_;
    std::optional<std::uint64_t> declaredLength_;
};

class RequestSlots;

class HTTPClient {
public:
    HTTPClient(runtime::asio::any_io_executor executor, HTTPClientOptions options);

    /// Sends the request and returns once the response head arrived.
    /// HTTPError::urlRefused for a URL that may not be dialled (nothing is
    /// sent); HTTPError::timedOut when a timeout ends it. Any thread.
    runtime::asio::awaitable<std::unique_ptr<HTTPResponse>> start(HTTPRequest request) const;

private:
    runtime::asio::any_io_executor executor_;
    HTTPClientOptions options_;
    std::shared_ptr<RequestSlots> slots_;
};

}  // namespace vantely::net::http
