#pragma once

#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "VantelyClient/RemoteLoginUnavailableReason.hpp"

namespace vantely {

/// Whether the client could enter the password now. Equal when both are
/// available, or both unavailable for the same reason.
struct RemoteLoginAvailability {
    struct Unavailable {
        RemoteLoginUnavailableReason reason;
        friend bool operator==(const Unavailable&, const Unavailable&) = default;
    };
    struct Available : PayloadFreeCase<Available> {};
    using Value = std::variant<Unavailable, Available>;

    Value value;

    static RemoteLoginAvailability unavailable(RemoteLoginUnavailableReason reason) { return {Unavailable{reason}}; }
    static RemoteLoginAvailability available() { return {Available{}}; }

    friend bool operator==(const RemoteLoginAvailability&, const RemoteLoginAvailability&) = default;
};

}  // namespace vantely
