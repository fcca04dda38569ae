#pragma once

#include <algorithm>
#include <variant>

#include "UPnPProvider/UPnPControlClient.hpp"

// A performed control action as one value: its response, the gateway's fault
// or the control error, for callers that judge all three alike.

namespace vantely {

template <UPnPAction Action>
using UPnPAnswer = std::variant<typename Action::Response, UPnPFault, UPnPControlError>;

/// Never throws UPnPControlFailure: it becomes the answer's error.
template <UPnPAction Action>
runtime::asio::awaitable<UPnPAnswer<Action>> answered(UPnPControlClient client, Action action) {
    try {
        auto performing = client.perform(std::move(action));
        auto reply = co_await std::move(performing);
        if (auto* fault = std::get_if<UPnPFault>(&reply.outcome))
            co_return UPnPAnswer<Action>(std::in_place_index<1>, *fault);
        co_return UPnPAnswer<Action>(std::in_place_index<0>, std::get<0>(std::move(reply.outcome)));
    } catch (const UPnPControlFailure& failure) {
        co_return UPnPAnswer<Action>(std::in_place_index<2>, failure.error());
    }
}

/// Whether the fault carries one of `codes`.
inline bool hasCode(const UPnPFault& fault, std::initializer_list<UPnPErrorCode> codes) {
    auto code = fault.code();
    return code && std::find(codes.begin(), codes.end(), *code) != codes.end();
}

}  // namespace vantely
