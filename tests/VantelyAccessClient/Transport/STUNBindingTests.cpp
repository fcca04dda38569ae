/*
 * Checks the building of STUN binding requests and the reading of the mapped endpoint from a
 * response. The helpers attribute() and response() put datagrams together byte by byte, so the
 * parser is tested against bytes it did not produce itself. A response counts only if its header,
 * transaction identifier and attributes all hold together; otherwise mappedEndpoint returns
 * nothing. The endpoint is unmasked with the cookie, and for IPv6 with the transaction identifier
 * too.
 */
#include <gtest/gtest.h>

#include <set>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"

namespace vantely {
namespace {

const Bytes transaction{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B};

Bytes attribute(std::uint16_t type, const Bytes& value) {
    Bytes out;
    appendBigEndian(out, type);
    appendBigEndian(out, static_cast<std::uint16_t>(value.size()));
    append(out, value);
    // The length field holds the unpadded size, while the padding fills the value to a multiple of
    // four. Five bytes need (4 - 1) % 4 = 3; for eight the outer remainder turns 4 into 0.
    out.resize(out.size() + (4 - value.size() % 4) % 4, 0);
    return out;
}

/// A success response with the given attributes; the length field follows them.
Bytes response(const std::vector<Bytes>& attributes, const Bytes& id = transaction) {
    // Built first because the header states its size without the 20 header bytes. One masked IPv4
    // attribute makes a body of 4 + 8 = 12 bytes and a datagram of 32.
    Bytes body;
    for (const auto& a : attributes) append(body, a);
    Bytes out{0x01, 0x01};
    appendBigEndian(out, static_cast<std::uint16_t>(body.size()));
    appendBigEndian(out, STUNBinding::magicCookie);
    append(out, id);
    append(out, body);
    return out;
}

// 192.0.2.1 port 32853, masked with the cookie.
const Bytes mappedIPv4{0x00, 0x01, 0xA1, 0x47, 0xE1, 0x12, 0xA6, 0x43};

TEST(STUNBinding, RequestIsTheTwentyByteHeader) {
    EXPECT_EQ(hexEncode(STUNBinding::request(transaction)), "000100002112a442000102030405060708090a0b");
    // The identifier must be exactly twelve bytes, or the header would not come to twenty.
    EXPECT_THROW(STUNBinding::request(Bytes(11)), std::invalid_argument);
}

TEST(STUNBinding, TransactionIDsAreTwelveFreshRandomBytes) {
    std::set<Bytes> seen;
    for (int i = 0; i < 64; ++i) {
        Bytes id = makeTransactionID();
        ASSERT_EQ(id.size(), STUNBinding::transactionIDSize);
        EXPECT_EQ(STUNBinding::request(id).size(), STUNBinding::headerSize);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 64u);  // 96 random bits do not repeat
}

TEST(STUNBinding, XorMappedAddressIsUnmasked) {
    // The port is 0xA147 xor 0x2112 = 0x8055, which is 32853. The address bytes E1 12 A6 43 xor 21
    // 12 A4 42 give 192.0.2.1.
    EXPECT_EQ(STUNBinding::mappedEndpoint(response({attribute(0x0020, mappedIPv4)}), transaction),
              (TraversalEndpoint{"192.0.2.1", 32853}));

    // 2001:db8::1 port 4500, masked with the cookie and the identifier.
    Bytes address{0x20, 0x01, 0x0D, 0xB8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Sixteen mask bytes: the four of the cookie, then the twelve of the identifier. The port uses
    // only the upper half of the cookie, so 4500, or 0x1194, is sent as 0x3086.
    Bytes key{0x21, 0x12, 0xA4, 0x42};
    append(key, transaction);
    Bytes value{0x00, 0x02};
    appendBigEndian(value, static_cast<std::uint16_t>(4500 ^ 0x2112));
    for (std::size_t i = 0; i < 16; ++i) value.push_back(address[i] ^ key[i]);
    EXPECT_EQ(STUNBinding::mappedEndpoint(response({attribute(0x0020, value)}), transaction),
              (TraversalEndpoint{"2001:db8::1", 4500}));
}

TEST(STUNBinding, OtherAttributesAreSkippedWithTheirPadding) {
    auto software = attribute(0x8022, bytesOf("coturn"));
    auto fingerprint = attribute(0x8028, {1, 2, 3, 4});
    // Stepping over only the stated five bytes would leave the parser inside the padding, and it
    // would read the next attribute from the wrong place.
    auto odd = attribute(0x8001, {9, 9, 9, 9, 9});  // length 5, three bytes of padding
    EXPECT_EQ(STUNBinding::mappedEndpoint(response({software, odd, attribute(0x0020, mappedIPv4), fingerprint}),
                                          transaction),
              (TraversalEndpoint{"192.0.2.1", 32853}));
}

TEST(STUNBinding, UnacceptableResponsesGiveNothing) {
    auto good = response({attribute(0x0020, mappedIPv4)});
    // Changes one byte of a copy, so each case built this way departs from a good response in a
    // single place.
    auto changed = [&](std::size_t at, std::uint8_t value) {
        auto copy = good;
        copy[at] = value;
        return copy;
    };
    auto padded = [](Bytes bytes, std::size_t size) {
        bytes.resize(size, 0);
        return bytes;
    };
    Bytes badFamily = mappedIPv4, badReserved = mappedIPv4;
    badFamily[1] = 0x03;
    badReserved[0] = 0x01;
    // Nine bytes, with a length field that says so; an IPv4 value must be exactly eight.
    Bytes longAttribute = mappedIPv4;
    longAttribute.push_back(0);
    Bytes overrun = response({attribute(0x8022, {1, 2, 3, 4})});
    // Offset 23 is the low byte of the first attribute's length. It now claims eight bytes where
    // only four follow.
    overrun[23] = 8;  // value length runs past the end

    // An unmasked MAPPED-ADDRESS is not used as a substitute, and a second answer or a bad one
    // after a good one spoils the whole response. An identifier of eleven bytes gives nothing
    // here, whereas request() throws for it.
    struct Case {
        const char* what;
        Bytes datagram;
        Bytes id;
    } cases[] = {
        {"only MAPPED-ADDRESS", response({attribute(0x0001, {0, 1, 0x80, 0x55, 192, 0, 2, 1})}), transaction},
        {"two answers", response({attribute(0x0020, mappedIPv4), attribute(0x0020, mappedIPv4)}), transaction},
        {"no attributes", response({}), transaction},
        {"error response", changed(1, 0x11), transaction},
        {"request", changed(0, 0x00), transaction},
        {"wrong cookie", changed(4, 0x22), transaction},
        {"other transaction", good, Bytes(12, 7)},
        {"short transaction", good, Bytes(11, 0)},
        {"length four short", changed(3, static_cast<std::uint8_t>(good[3] - 4)), transaction},
        {"not a multiple of four", padded(good, good.size() + 2), transaction},
        {"over 1500 bytes", response({attribute(0x8022, Bytes(1480))}), transaction},
        {"bad family", response({attribute(0x0020, badFamily)}), transaction},
        {"bad reserved byte", response({attribute(0x0020, badReserved)}), transaction},
        {"bad attribute length", response({attribute(0x0020, longAttribute)}), transaction},
        {"truncated attribute", overrun, transaction},
        {"error after answer", response({attribute(0x0020, mappedIPv4), attribute(0x0020, badFamily)}), transaction},
        {"header only", Bytes(good.begin(), good.begin() + 19), transaction},
    };
    for (const auto& c : cases) EXPECT_FALSE(STUNBinding::mappedEndpoint(c.datagram, c.id)) << c.what;
    // Confirms that the oversized case is really over the limit: 20 + 4 + 1480 = 1504.
    EXPECT_EQ(response({attribute(0x8022, Bytes(1480))}).size(), 1504u);
}

TEST(STUNBinding, ResultsAreNotJudged) {
    // The masked port equals the upper half of the cookie, so it unmasks to 0. The parser reports
    // loopback and port 0 as they are, and a caller that needs a usable endpoint must check for
    // itself.
    Bytes zeroPort{0x00, 0x01, 0x21, 0x12, 0x5E, 0x12, 0xA4, 0x43};  // 127.0.0.1 port 0
    EXPECT_EQ(STUNBinding::mappedEndpoint(response({attribute(0x0020, zeroPort)}), transaction),
              (TraversalEndpoint{"127.0.0.1", 0}));
}

}  // namespace
}  // namespace vantely
