/*
 * Compares invitations and derives a claim's confirmation code from its digest, so changing any
 * coded field changes the hashed input.
 */
#include "VantelyAccessProtocol/PairingRecords.hpp"

#include <cstdio>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"

namespace vantely {

bool operator==(const DeviceInvitation& a, const DeviceInvitation& b) {
    return a.id == b.id && a.groupID == b.groupID && text::canonicallyEquivalent(a.serviceOrigin, b.serviceOrigin) &&
           a.createdAt == b.createdAt && a.expiresAt == b.expiresAt && a.challenge == b.challenge &&
           a.redemptionVerifier == b.redemptionVerifier;
}

std::string DeviceClaim::confirmationCode() const { return confirmationCode(PairingCrypto::digest(*this)); }

// Reads four bytes unchecked, so `digest` must hold at least four.
std::string DeviceClaim::confirmationCode(ByteView digest) {
    std::uint32_t prefix = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                           (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
    char code[8];
    // Bytes 00 12 D6 87 give 1234567, shown as "234 567"; zero padding keeps seven characters,
    // plus the terminator.
    std::snprintf(code, sizeof code, "%03u %03u", (prefix % 1000000) / 1000, prefix % 1000);
    return code;
}

}  // namespace vantely
