#pragma once

#include <functional>
#include <string_view>

#include "VantelyAccessProtocol/HostAccessMessages.hpp"

// Admission messages carry a value that both ends of their TLS 1.3 channel
// derive from the channel's keying-material exporter, so a challenge or proof
// lifted from one channel is worthless on another. The exporter context names
// the parties; both ends must build byte-identical contexts.

namespace vantely {

/// The exporter of one established channel: label, context, length → bytes.
using KeyingMaterialExporter = std::function<Bytes(std::string_view label, ByteView context, std::size_t length)>;

/// Sessions between members of a paired device group.
struct HostTLSChannelBinding {
    static constexpr std::string_view exporterLabel = "EXPERIMENTAL-Vantely-Link-user-v1";
    /// Bytes exported, and bytes of the binding.
    static constexpr std::size_t length = 32;

    /// Only ever encoded: its canonical JSON is the exporter context.
    struct Context {
        std::int64_t version = 1;
        UUID groupID;
        UUID hostID;
        /// The controlling device (the TLS client).
        UUID deviceID;
        HostAccessRealm realm = HostAccessRealm::user;

        static constexpr auto codingFields() {
            return std::tuple{field("version", &Context::version), field("groupID", &Context::groupID),
                              field("hostID", &Context::hostID), field("deviceID", &Context::deviceID),
                              field("realm", &Context::realm)};
        }
    };

    /// The context bytes; fails with `unauthorized` for the machine realm.
    static Bytes context(const UUID& groupID, const UUID& hostID, const UUID& deviceID, HostAccessRealm realm);
    /// SHA-256 of exactly 32 exported bytes; other lengths fail with `invalidProof`.
    static Bytes binding(ByteView keyingMaterial);
    /// Context, export and digest in one step; the exporter's failures pass on.
    static Bytes derive(const KeyingMaterialExporter& exporter, const UUID& groupID, const UUID& hostID,
                        const UUID& deviceID, HostAccessRealm realm);
};

/// Temporary guest sessions.
struct TemporaryTLSChannelBinding {
    static constexpr std::string_view applicationProtocol = "vantely-link-guest/1";
    static constexpr std::string_view exporterLabel = "JWLEUZLZ-ybmcwti-psxy-mpbrhcsxu-q2";
    static constexpr std::size_t length = 32;
    static constexpr std::string_view contextPurpose = "temporary-guest32-user";

    struct Context {
        std::string purpose{contextPurpose};
        UUID invitationID;
        /// The sharing Mac's device identifier.
        UUID hostID;
        UUID guestID;

        static constexpr auto codingFields() {
            return std::tuple{field("purpose", &Context::purpose), field("invitationID", &Context::invitationID),
                              field("hostID", &Context::hostID), field("guestID", &Context::guestID)};
        }
    };

    static Bytes context(const UUID& invitationID, const UUID& hostID, const UUID& guestID);
    /// The exported bytes themselves, unhashed; anything but 32 bytes fails
    /// with `invalidProof`, since a shorter value would weaken the binding.
    static Bytes derive(const KeyingMaterialExporter& exporter, const UUID& invitationID, const UUID& hostID,
                        const UUID& guestID);
};

static_assert(HostTLSChannelBinding::exporterLabel.size() == 33);
static_assert(TemporaryTLSChannelBinding::exporterLabel.size() == 34);

}  // namespace vantely
