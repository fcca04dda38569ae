/*
 * Checks MAP requests and writes the three request kinds as wire bytes. Each `encode` hands its
 * region and `encodedLength()` to a `WireWriter` and puts the fields in wire order, while each
 * `encoded` allocates a buffer of that length and calls `encode` on it. The length and the fields
 * written must therefore change together. Option rules are enforced only in `validated`; `encode`
 * doesn't repeat them.
 */
#include "PCPCore/PCPRequests.hpp"

#include <algorithm>
#include <ostream>

#include "PCPCore/CodecErrors.hpp"
#include "PCPCore/PCPLimits.hpp"
#include "PCPCore/WireWriter.hpp"

namespace vantely {
namespace {

constexpr std::uint8_t mapOpcode = 1;
constexpr std::size_t optionHeaderLength = 4;

// Works for each request type here, since it needs only `encodedLength()` and `encode`.
Bytes encodedMessage(const auto& request) {
    Bytes bytes(request.encodedLength(), 0);
    request.encode(bytes);
    return bytes;
}

/// The common request header (RFC 6887 section 7.1).
void putRequestHeader(WireWriter& writer, PCPVersion version, std::uint8_t opcode, std::uint32_t lifetime,
                      const InternetAddress& clientAddress) {
    // Adds up to 24 bytes: version 1, opcode 1, reserved 2, lifetime 4, address 16.
    writer.put(rawValue(version)).put(opcode).zeros(2).put(lifetime).put(clientAddress);
}

void putOption(WireWriter& writer, const PCPOption& option) {
    // These 4 bytes are what `optionHeaderLength` counts. The data that follows must match
    // `dataLength()`; for FILTER that is 1 + 1 + 2 + 16 = 20.
    writer.put(option.code()).zeros(1).put(option.dataLength());
    if (auto thirdParty = std::get_if<PCPOption::ThirdParty>(&option.value)) writer.put(thirdParty->address);
    if (auto filter = std::get_if<PCPOption::Filter>(&option.value))
        writer.zeros(1).put(filter->prefixLength).put(filter->remotePort).put(filter->remoteAddress);
}

std::size_t countWithCode(const std::vector<PCPOption>& options, std::uint8_t code) {
    return static_cast<std::size_t>(
        std::count_if(options.begin(), options.end(), [&](const PCPOption& option) { return option.code() == code; }));
}

bool isValidFilterPrefix(const PCPOption::Filter& filter) {
    if (filter.prefixLength > 128) return false;
    // An IPv4 address occupies the last 32 of 128 bits, so its prefix includes the 96 fixed bits
    // before it: an IPv4 /24 is given as 120, and a plain 24 is refused.
    return filter.remoteAddress.family() != AddressFamily::ipv4 || filter.prefixLength >= 96;
}

}  // namespace

void PCPAnnounceRequest::encode(std::span<std::uint8_t> region) const {
    WireWriter writer(region, encodedLength());
    putRequestHeader(writer, version, 0, 0, clientAddress);
}

Bytes PCPAnnounceRequest::encoded() const { return encodedMessage(*this); }

PCPMapRequest PCPMapRequest::validated(PCPVersion version, std::uint32_t lifetime, InternetAddress clientAddress,
                                       PCPNonce nonce, TransportProtocol transport, std::uint16_t internalPort,
                                       std::uint16_t suggestedExternalPort, InternetAddress suggestedExternalAddress,
                                       std::vector<PCPOption> options) {
    auto fail = [](PCPEncodeErrorCase kind, std::optional<std::uint8_t> code = std::nullopt) {
        throw PCPEncodeFailure(PCPEncodeError{kind, code});
    };
    // FILTER is left out because it may appear several times. When several rules are broken, the
    // order of these checks decides which error is thrown.
    for (auto code : {PCPOption::thirdPartyCode, PCPOption::preferFailureCode})
        if (countWithCode(options, code) > 1) fail(PCPEncodeErrorCase::repeatedOption, code);
    // The data of an unrecognized option was not kept, so it could not be written back whole.
    for (const auto& option : options)
        if (std::holds_alternative<PCPOption::Unrecognized>(option.value)) fail(PCPEncodeErrorCase::unsendableOption);
    if (version == PCPVersion::v1 && nonce != PCPNonce::none) fail(PCPEncodeErrorCase::nonceRequiresVersion2);
    for (const auto& option : options)
        if (auto filter = std::get_if<PCPOption::Filter>(&option.value); filter && !isValidFilterPrefix(*filter))
            fail(PCPEncodeErrorCase::invalidFilterPrefix);
    PCPMapRequest request{version,        lifetime,
                          clientAddress,  nonce,
                          transport,      internalPort,
                          suggestedExternalPort, suggestedExternalAddress,
                          std::move(options)};
    // Measured on the built request so that the options count. With version 2, 43 FILTER options
    // give 60 + 43 * 24 = 1092 bytes and pass; 44 give 1116 and throw.
    if (request.encodedLength() > PCPLimits::maximumMessageLength) fail(PCPEncodeErrorCase::messageTooLong);
    return request;
}

std::size_t PCPMapRequest::encodedLength() const {
    // The difference of 12 is the nonce, which only version 2 carries. A version 2 request with
    // one THIRD_PARTY option takes 60 + 4 + 16 = 80 bytes.
    std::size_t length = version == PCPVersion::v2 ? 60 : 48;
    for (const auto& option : options) length += optionHeaderLength + option.dataLength();
    return length;
}

void PCPMapRequest::encode(std::span<std::uint8_t> region) const {
    WireWriter writer(region, encodedLength());
    putRequestHeader(writer, version, mapOpcode, lifetime, clientAddress);
    // Must test the same version as `encodedLength()`, or the message and its stated length would
    // disagree.
    if (version == PCPVersion::v2) writer.put(nonce.high).put(nonce.low);
    writer.put(rawValue(transport)).zeros(3).put(internalPort).put(suggestedExternalPort).put(suggestedExternalAddress);
    for (const auto& option : options) putOption(writer, option);
}

Bytes PCPMapRequest::encoded() const { return encodedMessage(*this); }

std::ostream& operator<<(std::ostream& out, const PCPMapRequest& request) {
    // `unsigned` makes the version print as a number; a `uint8_t` would print as a character.
    return out << "PCPMapRequest(v" << unsigned{rawValue(request.version)} << ", lifetime " << request.lifetime
               << ", client " << request.clientAddress << ", " << request.nonce << ", " << request.transport << " "
               << request.internalPort << ", suggested " << request.suggestedExternalAddress << " port "
               << request.suggestedExternalPort << ", " << request.options.size() << " options)";
}

std::size_t NATPMPRequest::encodedLength() const { return std::holds_alternative<ExternalAddress>(value) ? 2 : 12; }

void NATPMPRequest::encode(std::span<std::uint8_t> region) const {
    WireWriter writer(region, encodedLength());
    auto map = std::get_if<Map>(&value);
    // The external-address request is just version and opcode 0, the 2 bytes that
    // `encodedLength()` reports.
    if (!map) {
        writer.put(version).put(std::uint8_t{0});
        return;
    }
    std::uint8_t opcode = map->transport == TransportProtocol::udp ? 1 : 2;
    // Unlike in PCP, the lifetime comes last: 1 + 1 + 2 + 2 + 2 + 4 = 12 bytes.
    writer.put(version).put(opcode).zeros(2).put(map->internalPort).put(map->suggestedExternalPort).put(map->lifetime);
}

Bytes NATPMPRequest::encoded() const { return encodedMessage(*this); }

}  // namespace vantely
