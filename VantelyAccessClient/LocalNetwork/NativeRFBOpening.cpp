/*
 * Judges single messages of an RFB opening from bytes the caller already holds, keeping no state
 * between calls. A message from the server fails through requireFromServer, one from the guest
 * through require with unauthorized, so the error tells which side broke the rules. The profile
 * that chosenProfile returns is the one the ClientInit and ServerInit checks take. The two
 * functions that return lengths check them against fixed bounds first.
 */
#include "VantelyAccessClient/LocalNetwork/NativeRFBOpening.hpp"

#include <algorithm>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"

namespace vantely {

namespace {

void requireFromServer(bool condition) {
    if (!condition) throw GatewayFailure(GatewayError::nativeUnavailable);
}

constexpr std::uint8_t guestConsent = NativeGuestReadinessProbe::guestConsentSecurityType;

}  // namespace

NativeGuestProfile NativeRFBOpening::chosenProfile(ByteView guestReply, NativeGuestProfile offered) {
    const auto reply = textOf(guestReply);
    if (reply == textOf(NativeGuestProfiles::clientVersion(NativeGuestProfile::standard)))
        return NativeGuestProfile::standard;
    // The enhanced reply counts only if it was offered. Under a standard offer the same bytes are
    // refused, not treated as standard.
    require(offered == NativeGuestProfile::enhanced &&
                reply == textOf(NativeGuestProfiles::clientVersion(NativeGuestProfile::enhanced)),
            PairingError::unauthorized);
    return NativeGuestProfile::enhanced;
}

void NativeRFBOpening::requireGuestConsentType(ByteView types) {
    requireFromServer(std::ranges::find(types, guestConsent) != types.end());
}

void NativeRFBOpening::requireGuestChoice(ByteView choice) {
    require(choice.size() == 1 && choice[0] == guestConsent, PairingError::unauthorized);
}

std::size_t NativeRFBOpening::keyLength(ByteView header) {
    ByteReader reader(header);
    auto generator = reader.readBigEndian<std::uint16_t>();
    auto length = reader.readBigEndian<std::uint16_t>();
    // Both reads are tested before they are dereferenced, so a short header fails here, and
    // remaining() refuses a long one. For example, 00 02 00 80 has generator 2 and gives length
    // 128.
    requireFromServer(generator && length && reader.remaining() == 0 && *generator > 1 &&
                      *length >= minimumKeyLength && *length <= maximumKeyLength);
    return *length;
}

void NativeRFBOpening::requireClientInit(ByteView clientInit, NativeGuestProfile profile) {
    // Exactly one value fits each profile, so a standard guest sending 0x00, which in RFB asks for
    // exclusive access, is refused.
    const std::uint8_t expected = profile == NativeGuestProfile::enhanced ? 0x81 : 0x01;
    require(clientInit.size() == 1 && clientInit[0] == expected, PairingError::unauthorized);
}

std::size_t NativeRFBOpening::serverInitNameLength(ByteView header, NativeGuestProfile profile) {
    // Must come first, because the reads below dereference their results untested. They use up the
    // 24 bytes exactly: 2+2+1+1+1+1+12+4.
    requireFromServer(header.size() == serverInitHeaderLength);
    ByteReader reader(header);
    const auto width = *reader.readBigEndian<std::uint16_t>();
    const auto height = *reader.readBigEndian<std::uint16_t>();
    const auto bitsPerPixel = *reader.readBigEndian<std::uint8_t>();
    const auto depth = *reader.readBigEndian<std::uint8_t>();
    const auto bigEndian = *reader.readBigEndian<std::uint8_t>();
    const auto trueColour = *reader.readBigEndian<std::uint8_t>();
    reader.take(12);  // colour maxima, shifts and padding
    const auto nameLength = *reader.readBigEndian<std::uint32_t>();
    requireFromServer(width != 0 && height != 0);
    requireFromServer(bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 32);
    // A 32-bit pixel with depth 24 passes, a 16-bit pixel with depth 24 does not. Colour-map
    // formats are refused because trueColour must be 1.
    requireFromServer(depth != 0 && depth <= bitsPerPixel && bigEndian <= 1 && trueColour == 1);
    // The length is a 32-bit number chosen by the server, so it is bounded before it is returned.
    // The enhanced minimum of 22 also leaves room for the 6 bytes that requireServerInitName
    // reads.
    if (profile == NativeGuestProfile::enhanced)
        requireFromServer(nameLength >= minimumEnhancedNameLength && nameLength <= maximumEnhancedNameLength);
    else
        requireFromServer(nameLength <= maximumStandardNameLength);
    return nameLength;
}

void NativeRFBOpening::requireServerInitName(ByteView name, NativeGuestProfile profile) {
    // A standard name is not inspected; only its length is limited, by serverInitNameLength.
    if (profile != NativeGuestProfile::enhanced) return;
    ByteReader reader(name);
    auto marker = reader.readBigEndian<std::uint16_t>();
    auto flags = reader.readBigEndian<std::uint32_t>();
    // An empty read never equals 0, so a name too short for the marker fails too. The mask 0x0C
    // covers bits 2 and 3: flags of 3 pass, flags of 4 fail.
    requireFromServer(marker == 0 && flags && (*flags & 0x0C) == 0);
}

}  // namespace vantely
