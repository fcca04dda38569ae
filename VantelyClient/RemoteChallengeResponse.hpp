#pragma once

#include <cstdint>
#include <utility>
#include <variant>

#include "VantelyClient/RedactedPrinting.hpp"
#include "VantelyClient/RemoteCredentials.hpp"

namespace vantely {

/// The viewer's answer to a connection challenge. It prints only its type
/// name, whatever the case, and has no equality.
struct RemoteChallengeResponse {
    /// The `id` of the chosen session.
    struct SessionChoice {
        std::uint32_t id = 0;
    };
    /// The user declines; the attempt ends.
    struct Cancel {};
    using Value = std::variant<RemoteCredentials, SessionChoice, Cancel>;

    Value value;

    static RemoteChallengeResponse credentials(RemoteCredentials credentials) { return {std::move(credentials)}; }
    static RemoteChallengeResponse sessionChoice(std::uint32_t id) { return {SessionChoice{id}}; }
    static RemoteChallengeResponse cancel() { return {Cancel{}}; }
};

VANTELY_REDACTED_PRINTERS(RemoteChallengeResponse)

}  // namespace vantely
