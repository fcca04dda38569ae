/*
 * Builds STUN binding requests and reads from the reply the endpoint that the server saw. The
 * caller must keep the identifier it put into the request, because the reply is matched against it
 * and an IPv6 address is unmasked with it. The header is judged first, then the attributes are
 * walked to the end, so a malformed one after the endpoint still voids the whole reply.
 */
#include "VantelyAccessClient/Transport/STUNBinding.hpp"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Net/AddressRules.hpp"

namespace vantely::STUNBinding {
namespace {

constexpr std::uint16_t bindingRequest = 0x0001;
constexpr std::uint16_t bindingSuccess = 0x0101;
constexpr std::uint16_t xorMappedAddress = 0x0020;
// The port is masked with the upper half of the cookie, 0x2112: a masked 0x3326 becomes 0x1234,
// port 4660.
constexpr std::uint16_t portMask = magicCookie >> 16;
constexpr std::array<std::uint8_t, 4> cookieBytes{0x21, 0x12, 0xA4, 0x42};

// Rounds up to a multiple of 4: 5 becomes 8, while 0 and 8 stay as they are.
std::size_t padded(std::size_t length) { return (length + 3) & ~std::size_t(3); }

/// The key that masks the address: the cookie followed by the identifier.
std::array<std::uint8_t, 16> addressKey(ByteView transactionID) {
    std::array<std::uint8_t, 16> key{};
    std::copy(cookieBytes.begin(), cookieBytes.end(), key.begin());
    // The 4 cookie bytes and a 12-byte identifier fill the key exactly; a longer identifier would
    // write past its end. Decoding gets here only after headerMatches has checked that size.
    std::copy(transactionID.begin(), transactionID.end(), key.begin() + 4);
    return key;
}

/// The endpoint in one XOR-MAPPED-ADDRESS value, or nothing when malformed.
std::optional<TraversalEndpoint> decodeMappedAddress(ByteView value, ByteView transactionID) {
    ByteReader reader(value);
    auto reserved = reader.readBigEndian<std::uint8_t>();
    auto family = reader.readBigEndian<std::uint8_t>();
    auto maskedPort = reader.readBigEndian<std::uint16_t>();
    if (!reserved || !family || !maskedPort || *reserved != 0) return std::nullopt;
    std::size_t addressLength = *family == 0x01 ? 4 : *family == 0x02 ? 16 : 0;
    // The address must fill the value exactly, so an unknown family, a short address and trailing
    // bytes are all rejected.
    if (addressLength == 0 || reader.remaining() != addressLength) return std::nullopt;
    auto key = addressKey(transactionID);
    Bytes address(addressLength);
    ByteView masked = reader.rest();
    // An IPv4 address uses only the cookie part of the key: a first byte of 0xE1 becomes 0xE1 ^
    // 0x21 = 192.
    for (std::size_t i = 0; i < addressLength; ++i) address[i] = masked[i] ^ key[i];
    return TraversalEndpoint{addressText(address), static_cast<std::uint16_t>(*maskedPort ^ portMask)};
}

bool headerMatches(ByteView response, ByteView transactionID) {
    // With a full header present, the unchecked dereferences below have bytes to read.
    if (response.size() < headerSize || response.size() > largestResponse) return false;
    ByteReader reader(response);
    if (reader.readBigEndian<std::uint16_t>() != bindingSuccess) return false;
    auto length = reader.readBigEndian<std::uint16_t>();
    if (transactionID.size() != transactionIDSize) return false;
    auto cookie = reader.take(4);
    if (!std::equal(cookie->begin(), cookie->end(), cookieBytes.begin())) return false;
    auto identifier = reader.take(transactionIDSize);
    if (!std::equal(identifier->begin(), identifier->end(), transactionID.begin(), transactionID.end())) return false;
    // The length field leaves out the 20-byte header, so a 32-byte reply must declare 12.
    return *length == response.size() - headerSize && response.size() % 4 == 0;
}

}  // namespace

Bytes request(ByteView transactionID) {
    if (transactionID.size() != transactionIDSize)
        throw std::invalid_argument("a STUN transaction identifier has 12 bytes");
    Bytes message;
    appendBigEndian(message, bindingRequest);
    appendBigEndian(message, std::uint16_t{0});
    appendBigEndian(message, magicCookie);
    append(message, transactionID);
    return message;
}

std::optional<TraversalEndpoint> mappedEndpoint(ByteView response, ByteView transactionID) {
    if (!headerMatches(response, transactionID) || response.size() == headerSize) return std::nullopt;
    ByteReader attributes(response.subspan(headerSize));
    std::optional<TraversalEndpoint> mapped;
    while (attributes.remaining() > 0) {
        auto type = attributes.readBigEndian<std::uint16_t>();
        auto length = attributes.readBigEndian<std::uint16_t>();
        // The padding must be present too: a 5-byte value needs 8 remaining bytes, even in the
        // last attribute.
        if (!type || !length || padded(*length) > attributes.remaining()) return std::nullopt;
        ByteView value = *attributes.take(*length);
        // Skips the padding so that the next attribute starts on a 4-byte boundary.
        attributes.take(padded(*length) - *length);
        if (*type != xorMappedAddress) continue;
        if (mapped) return std::nullopt;  // a second answer makes the response ambiguous
        mapped = decodeMappedAddress(value, transactionID);
        if (!mapped) return std::nullopt;
    }
    return mapped;
}

}  // namespace vantely::STUNBinding

namespace vantely {

Bytes makeTransactionID() { return randomBytes(STUNBinding::transactionIDSize); }

}  // namespace vantely
