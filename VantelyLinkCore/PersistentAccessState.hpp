/*
 * Holds persistent access as a variant with one struct per case, so a mode exists only while
 * enabling or enabled and a problem only after a failure.
 */
#pragma once

#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkCore/PersistentAccessMode.hpp"

namespace vantely {

/// The state of persistent access.
struct PersistentAccessState {
    struct Enabling {
        PersistentAccessMode mode;
        friend bool operator==(const Enabling&, const Enabling&) = default;
    };
    struct Enabled {
        PersistentAccessMode mode;
        friend bool operator==(const Enabled&, const Enabled&) = default;
    };
    /// The last attempt failed.
    struct Failed {
        LinkProblem problem;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    /// Off (the initial state).
    struct Disabled : PayloadFreeCase<Disabled> {};

    using Value = std::variant<Enabling, Enabled, Failed, Disabled>;

    // Named explicitly because a default-constructed variant would hold its first alternative,
    // `Enabling`.
    Value value = Disabled{};

    // Compares the case before its payload, so `Enabling` and `Enabled` differ even with equal
    // modes.
    friend bool operator==(const PersistentAccessState&, const PersistentAccessState&) = default;
};

}  // namespace vantely
