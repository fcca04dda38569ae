/*
 * Checks the reader and writer of packet bundles against a layout built by hand: a five-byte
 * header, then for each item a big-endian 16-bit length and that many bytes. rawBundle writes
 * those bytes and packetsOf the packets they should stand for; both fill item i with the byte i,
 * so the two can be compared. The limits tested are 1 to 1200 bytes an item, 128 items and 65536
 * bytes in all. The last test drives the running size count that decides where one bundle ends and
 * the next begins.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::failureCaseOf;

const Bytes bundleHeader{'V', 'L', 'T', 0x04, 0x81};

/// A bundle written field by field, so malformed ones can be made too.
Bytes rawBundle(const std::vector<std::size_t>& itemLengths, Bytes header = bundleHeader) {
    Bytes bundle = std::move(header);
    for (std::size_t i = 0; i < itemLengths.size(); ++i) {
        // The cast keeps the low 16 bits, so lengths must stay below 65536. They are not held to
        // the 1200-byte limit here, which is how the refused cases get their bytes.
        appendBigEndian(bundle, static_cast<std::uint16_t>(itemLengths[i]));
        bundle.insert(bundle.end(), itemLengths[i], static_cast<std::uint8_t>(i));
    }
    return bundle;
}

std::vector<Bytes> packetsOf(const std::vector<std::size_t>& lengths) {
    std::vector<Bytes> packets;
    for (std::size_t i = 0; i < lengths.size(); ++i) packets.emplace_back(lengths[i], static_cast<std::uint8_t>(i));
    return packets;
}

std::vector<std::size_t> repeated(std::size_t count, std::size_t length) {
    return std::vector<std::size_t>(count, length);
}

/// 54 items of 1200 bytes and one of `lastLength`: a bundle of 64913 + 2 + `lastLength` bytes.
std::vector<std::size_t> nearlyFull(std::size_t lastLength) {
    // Each full item costs 1202 bytes, so 54 of them and the header come to 54 * 1202 + 5 = 64913.
    // With 55 items the count stays far below 128, leaving the total size as the limit that
    // decides.
    auto lengths = repeated(54, 1200);
    lengths.push_back(lastLength);
    return lengths;
}

// Takes the bytes by value, so the edit changes a copy and a case table can hold the result as one
// expression.
template <class Edit>
Bytes edited(Bytes bytes, Edit edit) {
    edit(bytes);
    return bytes;
}

TEST(TraversalPacketBundle, ReadsWellFormedBundles) {
    struct Case {
        const char* name;
        std::vector<std::size_t> itemLengths;
    };
    const Case cases[] = {
        {"one item of 1 byte", {1}},
        {"one item of 1200 bytes", {1200}},
        {"128 items", repeated(128, 3)},
        {"exactly 65536 bytes", nearlyFull(621)},
    };
    for (const auto& c : cases) {
        Bytes datagram = rawBundle(c.itemLengths);
        std::vector<Bytes> items;
        ASSERT_NO_THROW(items = decodePacketBundle(datagram)) << c.name;
        EXPECT_EQ(items, packetsOf(c.itemLengths)) << c.name;
    }
    // Ties the case named 65536 bytes to its real size, 64913 + 2 + 621.
    EXPECT_EQ(rawBundle(nearlyFull(621)).size(), 65536u);
}

TEST(TraversalPacketBundle, RefusesEveryMalformedBundle) {
    struct Case {
        const char* name;
        Bytes datagram;
    };
    // The limits are broken one at a time: 129 items of 3 bytes come to just 5 + 129 * 5 = 650
    // bytes, so the count must refuse them, while the 65537-byte bundle has legal items and a
    // legal count. The single stray byte is too short even to be a length.
    const Case cases[] = {
        {"empty", {}},
        {"four bytes", Bytes(bundleHeader.begin(), bundleHeader.end() - 1)},
        {"only the five header bytes", bundleHeader},
        {"item length 0", rawBundle({0})},
        {"item length 1201", rawBundle({1201})},
        {"item length 0 after a good item", rawBundle({10, 0})},
        {"a single byte after the last item", edited(rawBundle({10}), [](Bytes& b) { b.push_back(1); })},
        {"item shorter than its length", edited(rawBundle({10}), [](Bytes& b) { b.pop_back(); })},
        {"129 items", rawBundle(repeated(129, 3))},
        {"65537 bytes", rawBundle(nearlyFull(622))},
        {"hello kind", rawBundle({10}, {'V', 'L', 'T', 0x04, 0x80})},
        {"authenticated packet's role flag", rawBundle({10}, {'V', 'L', 'T', 0x04, 0x01})},
        {"magic V", rawBundle({10}, {'W', 'L', 'T', 0x04, 0x81})},
        {"magic T", rawBundle({10}, {'V', 'L', 'U', 0x04, 0x81})},
        {"version 3", rawBundle({10}, {'V', 'L', 'T', 0x03, 0x81})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureCaseOf<PairingError>([&] { decodePacketBundle(c.datagram); }), PairingError::invalidProof)
            << c.name;
}

TEST(TraversalPacketBundle, WritesWhatItReads) {
    for (const auto& lengths : {std::vector<std::size_t>{1}, {22, 1200, 57}, repeated(128, 40), nearlyFull(621)}) {
        auto packets = packetsOf(lengths);
        Bytes bundle = encodePacketBundle(packets);
        // Compared with the hand-written bytes first, because a round trip alone would also pass
        // if writer and reader shared a mistake.
        EXPECT_EQ(bundle, rawBundle(lengths));
        EXPECT_EQ(decodePacketBundle(bundle), packets);
    }
}

TEST(TraversalPacketBundle, WriterRefusesWhatNoReaderAccepts) {
    struct Case {
        const char* name;
        std::vector<std::size_t> lengths;
    };
    const Case cases[] = {
        {"no packet", {}},
        {"an empty packet", {10, 0}},
        {"a packet of 1201 bytes", {1201}},
        {"129 packets", repeated(129, 3)},
        {"65537 bytes in all", nearlyFull(622)},
        {"65541 bytes in all", nearlyFull(626)},
    };
    // The writer refuses with std::invalid_argument, where the reader reports the same limits as
    // PairingError::invalidProof.
    for (const auto& c : cases)
        EXPECT_THROW(encodePacketBundle(packetsOf(c.lengths)), std::invalid_argument) << c.name;
}

/// Fills bundles from a queue of packets as the relay writer does: each
/// bundle takes packets from the front while its size admits them.
std::vector<std::size_t> bundleCounts(const std::vector<std::size_t>& queue) {
    std::vector<std::size_t> counts;
    std::size_t next = 0;
    // A refused packet stays at the front for the next bundle. Lengths must be 1 to 1200: one that
    // a fresh bundle refuses would never leave the queue, and this loop would not end.
    while (next < queue.size()) {
        TraversalBundleSize size;
        while (next < queue.size() && size.add(queue[next])) ++next;
        counts.push_back(size.packets());
        EXPECT_LE(size.bytes(), traversal_bundle::maximumLength);
    }
    return counts;
}

TEST(TraversalPacketBundle, SizeCountsTheHeaderAndBoundsPacketsAndBytes) {
    // A 55th packet of 1200 bytes would reach 64913 + 1202 = 66115, so 300 packets make five
    // bundles of 54 and one of 30. Ten-byte packets meet the count limit first: 128 of them take 5
    // + 128 * 12 = 1541 bytes.
    EXPECT_EQ(bundleCounts(repeated(300, 1200)), (std::vector<std::size_t>{54, 54, 54, 54, 54, 30}));
    EXPECT_EQ(bundleCounts(repeated(200, 10)), (std::vector<std::size_t>{128, 72}));
    // Items and their lengths alone come to 65536 here: only the 5 header
    // bytes make the bundle too long, so the last packet waits.
    EXPECT_EQ(bundleCounts(nearlyFull(626)), (std::vector<std::size_t>{54, 1}));
    EXPECT_EQ(bundleCounts(nearlyFull(621)), (std::vector<std::size_t>{55}));

    TraversalBundleSize size;
    // A refusal must leave the size as it was, since bundleCounts reads packets() and bytes()
    // right after one.
    EXPECT_FALSE(size.add(0));
    EXPECT_FALSE(size.add(1201));
    EXPECT_EQ(size.bytes(), traversal_bundle::headerLength);
    EXPECT_EQ(size.packets(), 0u);
}

}  // namespace
}  // namespace vantely
