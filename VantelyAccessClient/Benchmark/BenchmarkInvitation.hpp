#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"

namespace vantely {

/// What a benchmark host signs for its one controller: where and as whom the
/// controller may connect. The host device inside `invitation` signs both
/// envelopes and is the only TLS peer the controller accepts.
struct BenchmarkInvitation {
    static constexpr std::string_view purpose = "network-benchmark-invitation-v1";
    static constexpr std::size_t maximumLocalCandidates = 16;

    /// Names the link (its id) and the host, and bounds the link's life.
    SignedPairing<TemporaryInvitation> invitation;
    /// The only device the host accepts; its key is the link's controller key.
    PairingDevice controller;
    /// The host's local addresses with its benchmark listener's port.
    std::vector<TraversalEndpoint> localCandidates;

    static constexpr auto codingFields() {
        using I = BenchmarkInvitation;
        using coding::field;
        return std::tuple{field("invitation", &I::invitation), field("controller", &I::controller),
                          field("localCandidates", &I::localCandidates)};
    }
};

}  // namespace vantely
