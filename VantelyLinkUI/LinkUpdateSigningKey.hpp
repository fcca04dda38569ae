#pragma once

#include <string_view>

namespace vantely {

/// The public key updates must be signed with, as the build was configured
/// (standard base64); empty when the build carries none.
std::string_view linkUpdateSigningKey();

/// Whether `text` is standard base64 of exactly 32 bytes.
bool isUsableLinkUpdateSigningKey(std::string_view text);

}  // namespace vantely
