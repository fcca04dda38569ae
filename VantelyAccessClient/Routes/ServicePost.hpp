#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Net/HTTP/HTTPClient.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"

// One endpoint of the service that takes a JSON body by POST and answers
// with one JSON body, as the service clients use it: the body is bounded
// before anything is sent, the reply is judged from its head (status 200, a
// declared length within the bound) before any of its body is read, and the
// body is read under the same bound. Each exchange is one diagnostics span,
// finished once with the HTTP status known when it ended.
//
// Failures: PairingError::capacity for a body or a reply over its bound,
// PairingError::unavailable for another status or a declared length over the
// bound, and whatever encoding, the connection (net::http::HTTPError, the
// network's or TLS's code, TaskCancelled) or decoding throws, unchanged.
// A failure after the head closes the request's connection before the span
// is finished.

namespace vantely {

struct ServicePostBounds {
    std::size_t request = 0;
    std::size_t reply = 0;
};

class ServicePost {
public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    /// The HTTP client is this endpoint's own; `headers` go with every
    /// request, in order, after Host and Content-Length.
    ServicePost(URL endpoint, Headers headers, ServicePostBounds bounds, AccessDiagnosticEvent::Stage stage,
                runtime::asio::any_io_executor executor, net::http::HTTPClientOptions options);

    /// Encodes the request, posts it and decodes the reply body, all within
    /// one span. Keeps `self` for as long as the exchange runs.
    template <class Reply>
    static runtime::asio::awaitable<Reply> exchange(std::shared_ptr<const ServicePost> self,
                                                    std::function<Bytes()> encode,
                                                    std::function<Reply(const Bytes&)> decode) {
        AccessDiagnosticSpan span(self->stage_, self->clock_);
        std::optional<std::int64_t> status;
        std::exception_ptr failure;
        try {
            auto posting = self->post(encode(), status);
            Bytes body = co_await std::move(posting);
            Reply reply = decode(body);
            span.finish(nullptr, status);
            co_return reply;
        } catch (...) {
            failure = std::current_exception();
        }
        span.finish(failure, status);
        std::rethrow_exception(failure);
    }

private:
    /// The reply body; sets `status` once a response head came.
    runtime::asio::awaitable<Bytes> post(Bytes body, std::optional<std::int64_t>& status) const;

    URL endpoint_;
    Headers headers_;
    ServicePostBounds bounds_;
    AccessDiagnosticEvent::Stage stage_;
    runtime::Clock clock_;
    net::http::HTTPClient client_;
};

}  // namespace vantely
