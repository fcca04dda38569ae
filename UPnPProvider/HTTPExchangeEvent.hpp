#pragma once

#include <optional>
#include <string>
#include <variant>

#include "Platform/Core/Bytes.hpp"
#include "UPnPProvider/TransportAddress.hpp"

// What a router stream reports of its one connection, in order.

namespace vantely::HTTPExchangeEvents {

/// Connected; the endpoints the kernel reports (getsockname, getpeername).
struct Ready {
    std::optional<TransportAddress> local;
    std::optional<TransportAddress> remote;
    bool operator==(const Ready&) const = default;
};
/// A receive completed; `endOfStream` once the peer finished sending.
struct Received {
    Bytes bytes;
    bool endOfStream = false;
    bool operator==(const Received&) const = default;
};
/// The connection could not be made for now (refused, unreachable): the error's text.
struct Waiting {
    std::string text;
    bool operator==(const Waiting&) const = default;
};
/// The connection or a receive failed: the error's text.
struct Failed {
    std::string text;
    bool operator==(const Failed&) const = default;
};

}  // namespace vantely::HTTPExchangeEvents

namespace vantely {

using HTTPExchangeEvent = std::variant<HTTPExchangeEvents::Ready, HTTPExchangeEvents::Received,
                                       HTTPExchangeEvents::Waiting, HTTPExchangeEvents::Failed>;

}  // namespace vantely
