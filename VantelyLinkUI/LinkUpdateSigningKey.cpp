#include "VantelyLinkUI/LinkUpdateSigningKey.hpp"

#include "Platform/Core/Base64.hpp"

// Set by the build (VANTELY_UPDATE_PUBLIC_KEY); a build without one offers
// no updates.
#ifndef VANTELY_UPDATE_PUBLIC_KEY
#define VANTELY_UPDATE_PUBLIC_KEY ""
#endif

namespace vantely {

std::string_view linkUpdateSigningKey() { return VANTELY_UPDATE_PUBLIC_KEY; }

bool isUsableLinkUpdateSigningKey(std::string_view text) {
    constexpr std::size_t publicKeyLength = 32;
    auto key = base64Decode(text);
    return key && key->size() == publicKeyLength;
}

}  // namespace vantely
