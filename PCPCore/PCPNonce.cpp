#include "PCPCore/PCPNonce.hpp"

#include <array>
#include <ostream>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Random.hpp"

namespace vantely {

PCPNonce PCPNonce::random() {
    // The low half keeps the low 32 bits of a second 8-byte draw.
    std::array<std::uint8_t, 16> drawn{};
    fillRandom(drawn);
    ByteReader reader(drawn);
    auto high = *reader.readBigEndian<std::uint64_t>();
    auto low = static_cast<std::uint32_t>(*reader.readBigEndian<std::uint64_t>());
    return {high, low};
}

std::string PCPNonce::description() const { return *this == none ? "PCPNonce(none)" : "PCPNonce(redacted)"; }

std::ostream& operator<<(std::ostream& out, const PCPNonce& nonce) { return out << nonce.description(); }

}  // namespace vantely
