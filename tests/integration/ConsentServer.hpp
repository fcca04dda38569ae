#pragma once

// tests/support/consent_server.py, the scripted Screen Sharing server that
// asks for a guest's consent and then splices the session to a real RFB
// server, and the guest's side of that opening as a viewer speaks it.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/PrintingPeer.hpp"

namespace vantely::testing {

/// consent_server.py with its options.
class ConsentServer : public PrintingPeer {
public:
    ConsentServer(const TemporaryDirectory& directory, std::vector<std::string> options)
        : PrintingPeer(directory, "consent-server", arguments(std::move(options))) {}

private:
    static std::vector<std::string> arguments(std::vector<std::string> options) {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/consent_server.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

/// The guest's side of a consent opening up to the security result, which it returns.
inline Bytes playGuestOpening(runtime::testing::TestLoop& loop, const GatewayByteStream& guest) {
    auto send = [&](Bytes bytes) { loop.run(guest.sendChunk(std::move(bytes), GatewayWritePermit::unrestricted())); };
    auto read = [&](std::size_t count) { return loop.run(guest.receiveExactly(count)); };
    EXPECT_EQ(textOf(read(12)), "RFB 003.008\n");
    send(bytesOf("RFB 003.008\n"));
    EXPECT_EQ(read(2), (Bytes{0x01, 0x20}));
    send(Bytes{0x20});
    Bytes header = read(4);
    ByteReader reader(header);
    reader.readBigEndian<std::uint16_t>();
    const std::size_t keyLength = *reader.readBigEndian<std::uint16_t>();
    read(2 * keyLength);
    send(Bytes(keyLength + 128, 0x42));
    return read(4);
}

/// The guest's shared ClientInit and the ServerInit it gets, name included: the framebuffer's width and height.
inline std::pair<std::uint16_t, std::uint16_t> exchangeInitialisation(runtime::testing::TestLoop& loop,
                                                                      const GatewayByteStream& guest) {
    loop.run(guest.sendChunk(Bytes{0x01}, GatewayWritePermit::unrestricted()));
    Bytes serverInit = loop.run(guest.receiveExactly(24));
    ByteReader reader(serverInit);
    const auto width = *reader.readBigEndian<std::uint16_t>();
    const auto height = *reader.readBigEndian<std::uint16_t>();
    reader.take(16);
    const auto nameLength = *reader.readBigEndian<std::uint32_t>();
    loop.run(guest.receiveExactly(nameLength));
    return {width, height};
}

/// A FramebufferUpdateRequest (RFC 6143 7.5.3) for one pixel, and the check
/// of its answer: one raw rectangle (7.6.1, 7.7.1) of one 32-bit pixel, read
/// whole so that the guest's hang-up afterwards is a clean end.
inline void requestOnePixel(runtime::testing::TestLoop& loop, const GatewayByteStream& guest) {
    Bytes request{3, 0, 0, 0, 0, 0, 0, 1, 0, 1};
    loop.run(guest.sendChunk(request, GatewayWritePermit::unrestricted()));
    Bytes update = loop.run(guest.receiveExactly(4 + 12 + 4));
    EXPECT_EQ(update[0], 0) << "a FramebufferUpdate from Xvnc";
    EXPECT_EQ(update[3], 1) << "one rectangle";
    EXPECT_EQ(Bytes(update.begin() + 8, update.begin() + 16), (Bytes{0, 1, 0, 1, 0, 0, 0, 0})) << "one pixel, raw";
}

}  // namespace vantely::testing
