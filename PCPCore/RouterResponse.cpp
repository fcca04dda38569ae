/*
 * Turns one datagram into a typed answer or throws RouterResponseFailure. The first byte picks the
 * path: 0 goes to the NAT-PMP decoder, a bare version refusal is recognised next, and what is left
 * must be a PCP answer, whose header, MAP data and options are read in that order. Lengths are
 * checked before the reads, because CheckedReader dereferences its results without testing them.
 */
#include "PCPCore/RouterResponse.hpp"

#include "PCPCore/CodecErrors.hpp"
#include "PCPCore/PCPLimits.hpp"
#include "Platform/Core/ByteReader.hpp"

namespace vantely {
namespace {

constexpr std::uint8_t responseBit = 0x80;

[[noreturn]] void refuse(RouterResponseErrorCase kind, std::optional<std::uint8_t> value = std::nullopt) {
    throw RouterResponseFailure(RouterResponseError{kind, value});
}

/// A reader over bytes whose length was checked first: a short read is a
/// decoder fault, never the datagram's.
class CheckedReader {
public:
    explicit CheckedReader(ByteView bytes) : reader_(bytes) {}

    template <class Integer>
    Integer read() {
        return *reader_.readBigEndian<Integer>();
    }
    InternetAddress readAddress() { return *InternetAddress::fromIPv6Bytes(*reader_.take(16)); }
    void skip(std::size_t count) { reader_.take(count); }

private:
    ByteReader reader_;
};

// Reads options until the bytes run out, each a code, a skipped byte, a 16-bit length and the
// data. One malformed option refuses the whole answer.
std::vector<PCPOption> decodeOptions(ByteView bytes) {
    std::vector<PCPOption> options;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        std::size_t remaining = bytes.size() - offset;
        if (remaining < 4) refuse(RouterResponseErrorCase::malformedOption, bytes[offset]);
        CheckedReader header(bytes.subspan(offset, 4));
        auto code = header.read<std::uint8_t>();
        header.skip(1);
        auto length = header.read<std::uint16_t>();
        // Data is padded to a multiple of 4 that the length field leaves out: 5 gives (5 + 3) / 4
        // * 4 = 8, and 0 stays 0.
        std::size_t padded = (std::size_t{length} + 3) / 4 * 4;
        if (remaining - 4 < padded) refuse(RouterResponseErrorCase::malformedOption, code);
        // Holds the data without its padding. expectLength must run before the reads below, which
        // assume the bytes are there.
        CheckedReader data(bytes.subspan(offset + 4, length));
        auto expectLength = [&](std::uint16_t expected) {
            if (length != expected) refuse(RouterResponseErrorCase::malformedOption, code);
        };
        switch (code) {
        case PCPOption::filterCode: {
            // One skipped byte, the prefix length, a 2-byte port and a 16-byte address make 20.
            expectLength(20);
            data.skip(1);
            auto prefixLength = data.read<std::uint8_t>();
            auto remotePort = data.read<std::uint16_t>();
            options.push_back({PCPOption::Filter{prefixLength, remotePort, data.readAddress()}});
            break;
        }
        case PCPOption::preferFailureCode:
            expectLength(0);
            options.push_back({PCPOption::PreferFailure{}});
            break;
        case PCPOption::thirdPartyCode:
            expectLength(16);
            options.push_back({PCPOption::ThirdParty{data.readAddress()}});
            break;
        default:
            // An option with another code is kept by its code alone and its data passed over, so
            // it does not fail the answer.
            options.push_back({PCPOption::Unrecognized{code}});
        }
        offset += 4 + padded;
    }
    return options;
}

// The caller checks the length first: 36 bytes for version 2, of which the nonce takes 12, and 24
// for version 1.
PCPMapResponseData decodeMapData(ByteView bytes, PCPVersion version) {
    CheckedReader reader(bytes);
    PCPMapResponseData data;
    if (version == PCPVersion::v2) {
        data.nonce.high = reader.read<std::uint64_t>();
        data.nonce.low = reader.read<std::uint32_t>();
    }
    data.protocolNumber = reader.read<std::uint8_t>();
    reader.skip(3);
    data.internalPort = reader.read<std::uint16_t>();
    data.assignedExternalPort = reader.read<std::uint16_t>();
    data.assignedExternalAddress = reader.readAddress();
    return data;
}

PCPResponse decodePCP(ByteView datagram) {
    auto n = datagram.size();
    if (n < PCPLimits::headerLength) refuse(RouterResponseErrorCase::truncated);
    if (n % 4 != 0) refuse(RouterResponseErrorCase::invalidLength);
    auto version = pcpVersion(datagram[0]);
    if (!version) refuse(RouterResponseErrorCase::unknownVersion, datagram[0]);
    if ((datagram[1] & responseBit) == 0) refuse(RouterResponseErrorCase::notAResponse);
    std::uint8_t opcodeByte = datagram[1] & ~responseBit;
    auto opcode = pcpOpcode(opcodeByte);
    if (!opcode || *opcode == PCPOpcode::peer) refuse(RouterResponseErrorCase::unknownOpcode, opcodeByte);

    CheckedReader header(datagram.first(PCPLimits::headerLength));
    // Version, opcode and result are taken by index, so the reader starts at the lifetime.
    header.skip(4);
    PCPResponse response{*version, *opcode, {datagram[3]}, 0, 0, std::nullopt, {}};
    response.lifetime = header.read<std::uint32_t>();
    response.epoch = header.read<std::uint32_t>();

    std::size_t optionsStart = PCPLimits::headerLength;
    if (*opcode == PCPOpcode::map) {
        std::size_t mapEnd = *version == PCPVersion::v2 ? 60 : 48;
        // An error answer may end before the MAP data; `map` then stays empty and whatever follows
        // the header is read as options. A success that short is refused.
        if (n >= mapEnd) {
            response.map = decodeMapData(datagram.subspan(PCPLimits::headerLength), *version);
            optionsStart = mapEnd;
        } else if (response.result == PCPResultCode::success) {
            refuse(RouterResponseErrorCase::truncated);
        }
    }
    response.options = decodeOptions(datagram.subspan(optionsStart));
    return response;
}

NATPMPResponse decodeNATPMP(ByteView datagram) {
    auto n = datagram.size();
    if (n < 8) refuse(RouterResponseErrorCase::truncated);
    CheckedReader reader(datagram);
    reader.skip(1);
    auto op = reader.read<std::uint8_t>();
    NATPMPResultCode result{reader.read<std::uint16_t>()};
    auto epoch = reader.read<std::uint32_t>();
    // Without the response bit, the answer is accepted only when it reports an unsupported
    // version.
    if (op < responseBit) {
        if (result == NATPMPResultCode::unsupportedVersion) return {NATPMPResponse::Error{op, result, epoch}};
        refuse(RouterResponseErrorCase::notAResponse);
    }
    if (op == 128 && n >= 12) {
        NATPMPResponse::ExternalAddress answer{result, epoch, std::nullopt};
        if (result == NATPMPResultCode::success)
            answer.address = InternetAddress::fromIPv4(reader.read<std::uint32_t>());
        return {answer};
    }
    if ((op == 129 || op == 130) && n >= 16) {
        auto transport = op == 129 ? TransportProtocol::udp : TransportProtocol::tcp;
        auto internalPort = reader.read<std::uint16_t>();
        auto externalPort = reader.read<std::uint16_t>();
        auto lifetime = reader.read<std::uint32_t>();
        return {NATPMPResponse::Map{transport, result, epoch, internalPort, externalPort, lifetime}};
    }
    // Reached by other opcodes and by 128 to 130 cut short. A success without its data is refused;
    // an error keeps its result code, with opcode 129 stored as 1.
    if (result == NATPMPResultCode::success) refuse(RouterResponseErrorCase::truncated);
    return {NATPMPResponse::Error{static_cast<std::uint8_t>(op & ~responseBit), result, epoch}};
}

/// A PCP answer whose only content is UNSUPP_VERSION: too short for a PCP
/// header, or of a version the client does not speak.
bool isVersionRefusal(ByteView datagram) {
    auto n = datagram.size();
    if (n < 4) return false;
    // A refusal of 24 bytes or more in a known version goes through decodePCP instead, and the
    // session acts on its result code.
    bool foreignOrShort = !pcpVersion(datagram[0]) || n <= 23;
    return foreignOrShort && (datagram[1] & responseBit) != 0 &&
           datagram[3] == PCPResultCode::unsupportedVersion.rawValue;
}

}  // namespace

RouterResponse RouterResponse::decode(ByteView datagram) {
    if (datagram.empty()) refuse(RouterResponseErrorCase::empty);
    if (datagram.size() > PCPLimits::maximumMessageLength) refuse(RouterResponseErrorCase::invalidLength);
    if (datagram[0] == 0) return {decodeNATPMP(datagram)};
    // Must come before decodePCP, which would throw on a short or foreign-version datagram.
    if (isVersionRefusal(datagram)) return {PCPVersionRefusal{datagram[0]}};
    return {decodePCP(datagram)};
}

}  // namespace vantely
