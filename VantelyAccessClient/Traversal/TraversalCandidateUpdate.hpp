#pragma once

#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessClient/Transport/TraversalNATProfile.hpp"

namespace vantely {

/// A traversal peer's announcement of its current candidates.
struct TraversalCandidateUpdate {
    /// Grows with every update one sender issues in a session.
    std::uint64_t sequence = 0;
    std::vector<TraversalEndpoint> candidates;
    /// The sender's observed NAT mapping samples.
    std::optional<TraversalNATProfile> nat;

    friend bool operator==(const TraversalCandidateUpdate&, const TraversalCandidateUpdate&) = default;
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("sequence", &TraversalCandidateUpdate::sequence),
                          field("candidates", &TraversalCandidateUpdate::candidates),
                          field("nat", &TraversalCandidateUpdate::nat)};
    }
};

}  // namespace vantely
