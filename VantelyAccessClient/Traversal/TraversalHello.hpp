#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely {

/// What each end of a traversal session announces first, signed by its
/// device: the keys its packets and its QUIC carrier use, and where it may be
/// reached. Framing is TraversalHelloDatagram's; the checks a received hello
/// must pass are acceptTraversalHello's.
struct TraversalHello {
    static constexpr std::string_view purpose = "peer-traversal-v1";

    /// The session, the same on both ends.
    UUID sessionID;
    /// The sender's role.
    RelayRole role = RelayRole::host;
    /// The P-256 key of the sender's QUIC carrier, 65-byte uncompressed X9.63.
    Bytes quicKey;
    /// The sender's X25519 key-agreement public key, 32 raw bytes.
    Bytes agreementKey;
    /// The sender's candidate endpoints, at most 16.
    std::vector<TraversalEndpoint> candidates;
    /// 1 when the sender can survive the loss of a carrier; absent otherwise.
    std::optional<std::int64_t> carrierVersion;

    friend bool operator==(const TraversalHello&, const TraversalHello&) = default;
    static constexpr auto codingFields() {
        using coding::field;
        return std::tuple{field("sessionID", &TraversalHello::sessionID), field("role", &TraversalHello::role),
                          field("quicKey", &TraversalHello::quicKey),
                          field("agreementKey", &TraversalHello::agreementKey),
                          field("candidates", &TraversalHello::candidates),
                          field("carrierVersion", &TraversalHello::carrierVersion)};
    }
};

}  // namespace vantely
