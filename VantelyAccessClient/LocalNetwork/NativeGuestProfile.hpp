#pragma once

#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// Which RFB version reply a guest session gives the Screen Sharing server:
/// the standard 3.8 reply, or the server's enhanced variant, which only a
/// server known to support it is offered.
VANTELY_ENUM(NativeGuestProfile, standard, enhanced)

struct NativeGuestProfiles {
    /// The banners of a server able to run the enhanced profile.
    static constexpr std::string_view enhancedCapableBanners[] = {"RFB 003.888\n", "RFB 003.889\n"};
    /// What every Screen Sharing banner must begin with (RFC 6143 7.1.1: major version 3).
    static constexpr std::string_view requiredBannerPrefix = "RFB 003";

    /// `enhanced` when the caller qualified this server for it and the banner
    /// is one of the enhanced-capable ones, byte for byte; else `standard`.
    static NativeGuestProfile negotiated(ByteView serverBanner, bool enhancedQualified);
    /// The profile's 12-byte version line: "RFB 003.008\n" or "RFB 003.889\n".
    static Bytes clientVersion(NativeGuestProfile profile);
    /// A valid RFB banner of major version 3; nativeUnavailable otherwise.
    static void requireUsableBanner(ByteView serverBanner);
};

}  // namespace vantely
