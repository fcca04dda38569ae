#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace vantely {

/// What the host last reported of its keyboard.
struct RemoteHostKeyboardState {
    /// Whether the host has secure keyboard entry on; absent when not reported.
    std::optional<bool> secureInput;
    /// The host's current keyboard input source.
    std::optional<std::string> inputSourceID;
    /// The number of the host's keyboard report.
    std::uint64_t revision = 0;

    /// The state after a new report: the reported values, one revision on
    /// from `previous` (wrapping at the top of the 64-bit range).
    static RemoteHostKeyboardState reported(const RemoteHostKeyboardState& previous, std::optional<bool> secureInput,
                                            std::optional<std::string> inputSourceID) {
        return {secureInput, std::move(inputSourceID), previous.revision + 1};
    }

    friend bool operator==(const RemoteHostKeyboardState&, const RemoteHostKeyboardState&) = default;
};

}  // namespace vantely
