// Channel bindings derived on both ends of real TLS 1.3 connections.

#include <gtest/gtest.h>

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Net/TLSKeyingMaterial.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Net/LoopbackTLS.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely {
namespace {

using testing::expectPairingError;
using testing::LoopbackTLSPair;

// The returned function keeps the bare connection pointer, so the connection must outlive it. Here
// the TLS pair is a local of the test and stays alive through the calls.
KeyingMaterialExporter exporterOf(SSL* connection) {
    return [connection](std::string_view label, ByteView context, std::size_t length) {
        return net::exportKeyingMaterial(connection, label, context, length);
    };
}

// The temporary binding tests reuse these three values by position: this one as the invitation and
// deviceID as the guest.
const UUID groupID = *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF");
const UUID hostID = *UUID::parse("00000000-0000-0000-0000-00000000000A");
const UUID deviceID = *UUID::parse("00000000-0000-0000-0000-00000000000B");

TEST(HostTLSChannelBinding, ContextIsSortedCanonicalJSONWithUpperCaseIdentifiers) {
    auto context = HostTLSChannelBinding::context(groupID, hostID, deviceID, HostAccessRealm::user);
    EXPECT_EQ(textOf(context),
              R"({"deviceID":"00000000-0000-0000-0000-00000000000B","groupID":"6F9619FF-8B86-D011-B42D-00C04FC964FF",)"
              R"("hostID":"00000000-0000-0000-0000-00000000000A","realm":"user","version":1})");
    // Host and device are swapped here. The context names each role, so the same identifiers in
    // other roles give other bytes.
    EXPECT_NE(context, HostTLSChannelBinding::context(groupID, deviceID, hostID, HostAccessRealm::user));
}

TEST(HostTLSChannelBinding, MachineRealmIsRefusedBeforeAnyExport) {
    bool exported = false;
    // Returns a full 32 bytes, so a refusal below cannot be due to the length of the keying
    // material. The flag records whether derive got as far as calling it.
    KeyingMaterialExporter exporter = [&](std::string_view, ByteView, std::size_t) {
        exported = true;
        return Bytes(32, 1);
    };
    expectPairingError(PairingError::unauthorized,
                       [&] { HostTLSChannelBinding::context(groupID, hostID, deviceID, HostAccessRealm::machine); });
    // The realm has to be checked before the exporter runs, which the flag confirms afterwards.
    expectPairingError(PairingError::unauthorized, [&] {
        HostTLSChannelBinding::derive(exporter, groupID, hostID, deviceID, HostAccessRealm::machine);
    });
    EXPECT_FALSE(exported);
}

TEST(HostTLSChannelBinding, KeyingMaterialMustBe32Bytes) {
    // One byte less and one byte more than 32 are both refused, so a longer export is not cut down
    // to size.
    for (std::size_t size : {0, 31, 33})
        expectPairingError(PairingError::invalidProof, [&] { HostTLSChannelBinding::binding(Bytes(size, 7)); });
    // The host binding is the SHA-256 digest of the keying material, not the material itself.
    EXPECT_EQ(HostTLSChannelBinding::binding(Bytes(32, 7)), crypto::sha256(Bytes(32, 7)));
}

// The arguments are invitation, host and guest, but the keys are sorted, so the guest is written
// first.
TEST(TemporaryTLSChannelBinding, ContextIsSortedCanonicalJSON) {
    EXPECT_EQ(textOf(TemporaryTLSChannelBinding::context(groupID, hostID, deviceID)),
              R"({"guestID":"00000000-0000-0000-0000-00000000000B","hostID":"00000000-0000-0000-0000-00000000000A",)"
              R"("invitationID":"6F9619FF-8B86-D011-B42D-00C04FC964FF","purpose":"temporary-guest32-user"})");
}

TEST(TemporaryTLSChannelBinding, ShortExportIsRefused) {
    // Ignores the requested length and returns 31 bytes, so derive must check what it gets back.
    KeyingMaterialExporter shortExporter = [](std::string_view, ByteView, std::size_t) { return Bytes(31, 1); };
    expectPairingError(PairingError::invalidProof,
                       [&] { TemporaryTLSChannelBinding::derive(shortExporter, groupID, hostID, deviceID); });
}

// TLS exporters give both ends of a connection the same bytes when label, context and length
// agree. The two sides can therefore compute the binding separately and compare it.
TEST(ChannelBindingOverTLS, BothEndsDeriveTheSameHostBindingAsDigestOfTheExport) {
    LoopbackTLSPair channel;
    auto controllerSide =
        HostTLSChannelBinding::derive(exporterOf(channel.client()), groupID, hostID, deviceID, HostAccessRealm::user);
    auto hostSide =
        HostTLSChannelBinding::derive(exporterOf(channel.server()), groupID, hostID, deviceID, HostAccessRealm::user);
    EXPECT_EQ(controllerSide, hostSide);
    ASSERT_EQ(hostSide.size(), 32u);

    // Repeats the derivation by hand from the label, the context and the length. A change to one
    // of them in the production code breaks this test, and would also break agreement with a peer
    // that still uses the old value.
    auto exported =
        net::exportKeyingMaterial(channel.server(), "EXPERIMENTAL-Vantely-Link-user-v1",
                                  HostTLSChannelBinding::context(groupID, hostID, deviceID, HostAccessRealm::user), 32);
    EXPECT_EQ(hostSide, crypto::sha256(exported));
    EXPECT_NE(hostSide, exported);
}

// Unlike the host binding, the temporary one is the 32 exported bytes without a digest. Hashing it
// on one side alone would make the two ends disagree.
TEST(ChannelBindingOverTLS, TemporaryBindingIsTheRawExport) {
    LoopbackTLSPair channel;
    auto guestSide = TemporaryTLSChannelBinding::derive(exporterOf(channel.client()), groupID, hostID, deviceID);
    auto hostSide = TemporaryTLSChannelBinding::derive(exporterOf(channel.server()), groupID, hostID, deviceID);
    EXPECT_EQ(guestSide, hostSide);
    EXPECT_EQ(hostSide, net::exportKeyingMaterial(channel.server(), "JWLEUZLZ-ybmcwti-psxy-mpbrhcsxu-q2",
                                                  TemporaryTLSChannelBinding::context(groupID, hostID, deviceID), 32));
}

TEST(ChannelBindingOverTLS, AnotherConnectionOrOtherPartiesGiveAnotherBinding) {
    LoopbackTLSPair channel, other;
    // Holds the group and the realm fixed, so the comparisons below vary the connection, the host
    // and the device.
    auto derive = [](SSL* end, const UUID& host, const UUID& device) {
        return HostTLSChannelBinding::derive(exporterOf(end), groupID, host, device, HostAccessRealm::user);
    };
    auto binding = derive(channel.client(), hostID, deviceID);
    // The same identifiers on another connection: the difference comes from that connection's own
    // TLS secrets.
    EXPECT_NE(derive(other.client(), hostID, deviceID), binding);
    EXPECT_NE(derive(channel.client(), deviceID, hostID), binding);
    // Changes the host alone, while the line above swaps host and device.
    EXPECT_NE(derive(channel.client(), groupID, deviceID), binding);
    // The same connection and identifiers still give another value, because the temporary binding
    // has its own label and context and skips the digest.
    EXPECT_NE(TemporaryTLSChannelBinding::derive(exporterOf(channel.client()), groupID, hostID, deviceID), binding);
}

}  // namespace
}  // namespace vantely
