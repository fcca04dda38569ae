#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "AccessService/Server/ServiceSocket.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"

// What the service answers, path by path: the server owns HTTP, TLS,
// WebSocket upgrades, size limits and connection caps, and hands each
// request or socket to the handler of its route.

namespace vantely::service {

struct ServiceRequest {
    std::string target;
    /// Header names in lower case, in arrival order.
    std::vector<std::pair<std::string, std::string>> headers;
    /// Already bounded by the route's `maximumBodyBytes`.
    Bytes body;
    std::string remoteAddress;

    /// The first value of the header named `lowerCaseName`.
    std::optional<std::string_view> header(std::string_view lowerCaseName) const {
        for (const auto& [name, value] : headers) {
            if (name == lowerCaseName) return value;
        }
        return std::nullopt;
    }
};

struct ServiceResponse {
    unsigned status = 200;
    std::string contentType = "application/json";
    Bytes body;
};

/// `POST <path>`; a body over `maximumBodyBytes` is answered 413 unread.
struct PostRoute {
    std::string path;
    std::size_t maximumBodyBytes = 0;
    std::function<asio::awaitable<ServiceResponse>(ServiceRequest)> handle;
};

/// `GET <pathPrefix><index>` upgraded to a WebSocket that speaks
/// `subprotocol`, for index 0 to indexCount - 1. The handler owns the socket
/// until it returns; the server closes it then (1000 when still open).
struct SocketRoute {
    std::string pathPrefix;
    std::uint32_t indexCount = 1;
    std::string subprotocol;
    std::function<asio::awaitable<void>(std::shared_ptr<ServiceSocket>, std::uint32_t index)> handle;
};

struct ServiceRoutes {
    std::vector<PostRoute> posts;
    std::vector<SocketRoute> sockets;
};

}  // namespace vantely::service
