#pragma once

// A gateway byte stream over a fuzz input: the input's bytes in pieces no
// larger than asked, then the end; what is sent is kept.

#include <algorithm>
#include <deque>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

namespace vantely::fuzz {

struct GatewayByteSource {
    std::deque<std::uint8_t> unread;
    Bytes sent;

    GatewayByteStream stream() {
        GatewayByteStream stream;
        stream.receive = [this](std::size_t maximumLength) -> boost::asio::awaitable<std::optional<Bytes>> {
            if (unread.empty()) co_return std::nullopt;
            auto end = unread.begin() + static_cast<long>(std::min(maximumLength, unread.size()));
            Bytes piece(unread.begin(), end);
            unread.erase(unread.begin(), end);
            co_return piece;
        };
        stream.send = [this](Bytes bytes, GatewayWritePermit) -> boost::asio::awaitable<void> {
            append(sent, bytes);
            co_return;
        };
        stream.close = [] {};
        return stream;
    }
};

}  // namespace vantely::fuzz
