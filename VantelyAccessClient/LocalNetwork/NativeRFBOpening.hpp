#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestProfile.hpp"

// The rules a guest's RFB opening (RFC 6143 7.1 to 7.3) must keep on its way
// to the Screen Sharing server, apart from any stream: which version reply
// the guest may give, the one security type it is offered and may choose,
// the bounds of the consent type's key exchange, and the client and server
// initialisation messages. A server's breach is GatewayError::nativeUnavailable,
// a guest's PairingError::unauthorized.

namespace vantely {

struct NativeRFBOpening {
    /// What the guest is offered: one security type, guest consent (RFC 6143 7.1.2).
    static constexpr std::array<std::uint8_t, 2> offeredSecurityTypes{0x01, 0x20};
    /// The server's SecurityResult when the local user accepted (RFC 6143 7.1.3).
    static constexpr std::array<std::uint8_t, 4> acceptedResult{0, 0, 0, 0};
    /// What the guest gets when the local user refused: result 1 (failed), an empty reason.
    static constexpr std::array<std::uint8_t, 8> refusalToGuest{0, 0, 0, 1, 0, 0, 0, 0};
    /// The consent type's key-exchange header: generator and key length, 16 bits each.
    static constexpr std::size_t keyExchangeHeaderLength = 4;
    static constexpr std::size_t minimumKeyLength = 64, maximumKeyLength = 512;
    /// The guest's response carries this much beyond its key.
    static constexpr std::size_t keyResponseExtraLength = 128;
    /// ServerInit before the name (RFC 6143 7.3.2).
    static constexpr std::size_t serverInitHeaderLength = 24;
    static constexpr std::size_t maximumStandardNameLength = 4096;
    static constexpr std::size_t minimumEnhancedNameLength = 22, maximumEnhancedNameLength = 1024;

    /// The profile the guest chose with its version reply: "RFB 003.008\n"
    /// always selects standard, "RFB 003.889\n" enhanced when it was offered.
    static NativeGuestProfile chosenProfile(ByteView guestReply, NativeGuestProfile offered);
    /// The server's security types include guest consent.
    static void requireGuestConsentType(ByteView types);
    /// The guest chose guest consent.
    static void requireGuestChoice(ByteView choice);
    /// The key length L of a header with a generator above 1 and L in 64...512.
    static std::size_t keyLength(ByteView header);
    /// The guest's ClientInit: 01 under standard, 81 under enhanced.
    static void requireClientInit(ByteView clientInit, NativeGuestProfile profile);
    /// The name length of a ServerInit header whose screen, pixel format and
    /// name length the profile accepts.
    static std::size_t serverInitNameLength(ByteView header, NativeGuestProfile profile);
    /// The name of an enhanced ServerInit: two zero bytes, then flags with bits 2 and 3 clear.
    static void requireServerInitName(ByteView name, NativeGuestProfile profile);
};

}  // namespace vantely
