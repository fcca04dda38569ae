/*
 * Forwards length and encoding calls to whichever request the variant holds, and prints an
 * outgoing request for logs as its purpose, then its message.
 */
#include "PCPCore/Outgoing.hpp"

#include <ostream>

namespace vantely {

std::size_t PCPOutgoing::encodedLength() const {
    return std::visit([](const auto& request) { return request.encodedLength(); }, value);
}

void PCPOutgoing::encode(std::span<std::uint8_t> region) const {
    std::visit([&](const auto& request) { request.encode(region); }, value);
}

Bytes PCPOutgoing::encoded() const {
    return std::visit([](const auto& request) { return request.encoded(); }, value);
}

std::ostream& operator<<(std::ostream& out, const Outgoing& outgoing) {
    // Indexed by the variant's position, so the order must follow `Purpose`: a `Renew` has index
    // 3.
    static constexpr const char* purposes[] = {"probe", "externalAddressQuery", "create", "renew", "delete"};
    out << purposes[outgoing.purpose.index()];
    std::visit(
        [&](const auto& purpose) {
            if constexpr (requires { purpose.id; }) out << "(" << purpose.id << ")";
        },
        outgoing.purpose);
    out << ": ";
    // A MAP prints through its own operator, which redacts the nonce; the hex dump below would
    // reveal it.
    if (auto map = std::get_if<PCPMapRequest>(&outgoing.message.value)) return out << *map;
    return out << hexEncode(outgoing.message.encoded());
}

}  // namespace vantely
