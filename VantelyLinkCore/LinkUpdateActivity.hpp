#pragma once

#include <variant>

#include "Platform/Core/Hashing.hpp"

namespace vantely {

/// The connection activity of one source, in seconds of uptime (the
/// continuous clock, so time asleep counts as quiet time).
struct LinkUpdateActivity {
    /// No activity now; the last one was at that uptime.
    struct Idle {
        double lastConnectionUptime = 0;
        /// As doubles: an uptime that is not a number equals nothing.
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    /// The source has no answer.
    struct Unknown : PayloadFreeCase<Unknown> {};
    /// Activity is going on now.
    struct Busy : PayloadFreeCase<Busy> {};

    using Value = std::variant<Idle, Unknown, Busy>;

    Value value;

    friend bool operator==(const LinkUpdateActivity&, const LinkUpdateActivity&) = default;
};

}  // namespace vantely
