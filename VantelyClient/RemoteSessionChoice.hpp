#pragma once

#include <cstdint>

#include "VantelyClient/RemoteSessionChoiceKind.hpp"

namespace vantely {

/// One session the remote computer offers.
struct RemoteSessionChoice {
    /// Given by the remote computer; the answer names the choice by it.
    std::uint32_t id = 0;
    RemoteSessionChoiceKind kind = RemoteSessionChoiceKind::shareCurrentDesktop;

    friend bool operator==(const RemoteSessionChoice&, const RemoteSessionChoice&) = default;
};

}  // namespace vantely
