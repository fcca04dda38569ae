/*
 * Builds an AAAA query for one name and extracts the addresses from its response. The same id and
 * name must be given to both calls, since a response counts only when it echoes them. Reading
 * moves a single offset from the header through the question and the answers, and a malformed part
 * discards the whole response; a well-formed one without AAAA records gives an empty list instead.
 */
#include "Platform/Net/DNSMessage.hpp"

#include <algorithm>
#include <cctype>
#include <string>

#include "Platform/Core/ByteReader.hpp"

namespace vantely::net::dns {
namespace {

constexpr std::uint16_t typeAAAA = 28;
constexpr std::uint16_t classInternet = 1;
constexpr std::uint16_t recursionDesired = 0x0100;
constexpr std::uint16_t responseFlag = 0x8000;
constexpr std::uint16_t opcodeMask = 0x7800;
constexpr std::uint16_t responseCodeMask = 0x000F;
constexpr std::size_t headerSize = 12;
constexpr std::size_t longestName = 253;
constexpr std::size_t longestLabel = 63;
// Compression pointers followed while reading one name; more means a loop.
constexpr int largestPointerChain = 16;

std::string lowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

/// Reads the (possibly compressed) name at `offset` as lower-case dotted
/// text and moves `offset` past it; nothing when malformed.
std::optional<std::string> readName(ByteView message, std::size_t& offset) {
    std::string name;
    std::size_t at = offset;
    // Where reading goes on after the name. Only the first pointer sets it, because the bytes
    // after later pointers belong to other names.
    std::optional<std::size_t> resumeAt;
    for (int pointers = 0;;) {
        if (at >= message.size()) return std::nullopt;
        std::uint8_t length = message[at];
        if ((length & 0xC0) == 0xC0) {
            if (at + 1 >= message.size() || ++pointers > largestPointerChain) return std::nullopt;
            if (!resumeAt) resumeAt = at + 2;
            // The pointer's low 14 bits are an offset from the start of the message: 0xC0 0x0C
            // gives 12, the question name right after the header.
            at = static_cast<std::size_t>(length & 0x3F) << 8 | message[at + 1];
            continue;
        }
        // Top bits 01 and 10 are neither a label length nor a pointer.
        if (length & 0xC0) return std::nullopt;
        if (length == 0) {
            offset = resumeAt.value_or(at + 1);
            return lowercase(name);
        }
        if (at + 1 + length > message.size()) return std::nullopt;
        if (!name.empty()) name += '.';
        name.append(reinterpret_cast<const char*>(message.data() + at + 1), length);
        if (name.size() > longestName) return std::nullopt;
        at += 1 + length;
    }
}

}  // namespace

std::optional<Bytes> aaaaQuery(std::uint16_t id, std::string_view name) {
    if (name.empty() || name.size() > longestName) return std::nullopt;
    Bytes message;
    appendBigEndian(message, id);
    appendBigEndian(message, recursionDesired);
    appendBigEndian(message, std::uint16_t{1});  // one question
    for (int section = 0; section < 3; ++section) appendBigEndian(message, std::uint16_t{0});  // no records
    // The `<=` allows one more round when the name ends in a dot, which then finds an empty label
    // and is refused. For "example.org" the labels start at 0 and 8, and start then becomes 12,
    // past the size of 11.
    for (std::size_t start = 0; start <= name.size();) {
        auto end = std::min(name.find('.', start), name.size());
        auto label = name.substr(start, end - start);
        if (label.empty() || label.size() > longestLabel) return std::nullopt;
        message.push_back(static_cast<std::uint8_t>(label.size()));
        append(message, label);
        start = end + 1;
    }
    message.push_back(0);
    appendBigEndian(message, typeAAAA);
    appendBigEndian(message, classInternet);
    return message;
}

std::optional<std::vector<IPv6Address>> aaaaAnswers(ByteView response, std::uint16_t id, std::string_view name) {
    if (response.size() < headerSize || response.size() > largestMessage) return std::nullopt;
    ByteReader header(response);
    auto answerID = header.readBigEndian<std::uint16_t>();
    auto flags = header.readBigEndian<std::uint16_t>();
    auto questions = header.readBigEndian<std::uint16_t>();
    auto answers = header.readBigEndian<std::uint16_t>();
    // The size check above covers the four fields read here, so the dereferences cannot meet an
    // empty optional.
    if (answerID != id || !(*flags & responseFlag) || (*flags & opcodeMask) || (*flags & responseCodeMask) ||
        questions != 1)
        return std::nullopt;

    std::size_t offset = headerSize;
    auto question = readName(response, offset);
    if (!question || *question != lowercase(name) || offset + 4 > response.size()) return std::nullopt;
    offset += 4;  // type and class

    std::vector<IPv6Address> addresses;
    for (std::uint16_t i = 0; i < *answers; ++i) {
        // The owner name is read only to move past it; it is not compared, so an AAAA record
        // reached through a CNAME counts too.
        if (!readName(response, offset)) return std::nullopt;
        ByteReader record(response.subspan(std::min(offset, response.size())));
        auto type = record.readBigEndian<std::uint16_t>();
        auto recordClass = record.readBigEndian<std::uint16_t>();
        auto timeToLive = record.readBigEndian<std::uint32_t>();
        auto length = record.readBigEndian<std::uint16_t>();
        if (!length) return std::nullopt;
        auto data = record.take(*length);
        if (!data || !type || !recordClass || !timeToLive) return std::nullopt;
        if (*type == typeAAAA && *recordClass == classInternet && data->size() == 16) {
            IPv6Address address;
            std::copy(data->begin(), data->end(), address.begin());
            addresses.push_back(address);
        }
        // Type, class, time to live and length take 2 + 2 + 4 + 2 = 10 bytes, so an AAAA record
        // advances by 26. Records of another type are stepped over the same way.
        offset += 10 + *length;
    }
    return addresses;
}

}  // namespace vantely::net::dns
