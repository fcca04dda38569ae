#pragma once

#include <cstdint>
#include <variant>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// Which of the host's monitors the viewer shows: one, by its identifier, or all.
struct RemoteDisplaySelection {
    struct Monitor {
        std::uint32_t id = 0;
        friend bool operator==(const Monitor&, const Monitor&) = default;
    };
    struct All : PayloadFreeCase<All> {};
    using Value = std::variant<Monitor, All>;

    /// All monitors unless one is chosen.
    Value value = All{};

    static RemoteDisplaySelection monitor(std::uint32_t id) { return {Monitor{id}}; }
    static RemoteDisplaySelection all() { return {All{}}; }

    friend bool operator==(const RemoteDisplaySelection&, const RemoteDisplaySelection&) = default;
};

}  // namespace vantely
