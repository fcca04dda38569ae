/*
 * Chooses which RFB version a guest session uses from the server's banner, builds the matching
 * version line, and refuses a banner that no profile can work with.
 */
#include "VantelyAccessClient/LocalNetwork/NativeGuestProfile.hpp"

#include <algorithm>

#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"

namespace vantely {

NativeGuestProfile NativeGuestProfiles::negotiated(ByteView serverBanner, bool enhancedQualified) {
    // The match includes the trailing newline. "RFB 003.889\n" can give enhanced, while "RFB
    // 003.008\n" gives standard even when enhancedQualified is true.
    const bool capable = std::ranges::any_of(
        enhancedCapableBanners, [&](std::string_view banner) { return textOf(serverBanner) == banner; });
    return enhancedQualified && capable ? NativeGuestProfile::enhanced : NativeGuestProfile::standard;
}

Bytes NativeGuestProfiles::clientVersion(NativeGuestProfile profile) {
    return bytesOf(profile == NativeGuestProfile::enhanced ? "RFB 003.889\n" : "RFB 003.008\n");
}

void NativeGuestProfiles::requireUsableBanner(ByteView serverBanner) {
    if (!NativeRFBBanner::isValid(serverBanner) || !textOf(serverBanner).starts_with(requiredBannerPrefix))
        throw GatewayFailure(GatewayError::nativeUnavailable);
}

}  // namespace vantely
