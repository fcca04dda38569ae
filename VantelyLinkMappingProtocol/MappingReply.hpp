/*
 * Carries the answer to a command as either a full state snapshot or an error, each alternative
 * with its own case name and coded fields.
 */
#pragma once

#include <string_view>
#include <tuple>
#include <variant>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "VantelyLinkMappingProtocol/MappingStateSnapshot.hpp"

namespace vantely {

/// What the mapping service answers to a command.
struct MappingReply {
    /// The service's state after the command.
    struct State {
        static constexpr std::string_view caseName = "state";
        MappingStateSnapshot snapshot;

        friend bool operator==(const State&, const State&) = default;
        // The payload is coded under the key _0, not the member's name, so renaming the member
        // leaves the coded key unchanged.
        static constexpr auto codingFields() { return std::tuple{coding::field("_0", &State::snapshot)}; }
    };
    /// The command was refused.
    struct Failure {
        static constexpr std::string_view caseName = "failure";
        MappingServiceError error = MappingServiceError::unavailable;

        friend bool operator==(const Failure&, const Failure&) = default;
        static constexpr auto codingFields() { return std::tuple{coding::field("_0", &Failure::error)}; }
    };
    using Value = std::variant<State, Failure>;

    // A default-constructed reply holds the first alternative, State, so a failure has to be set
    // explicitly.
    Value value;

    friend bool operator==(const MappingReply&, const MappingReply&) = default;
};

}  // namespace vantely
