#pragma once

// A guest's side of an RFB session as a viewer speaks it (RFC 6143), over
// a gateway byte stream: the opening up to the security result, the
// initialisation and one pixel. A reply other than the one expected throws
// std::runtime_error naming it, so a lab peer and a test both use them.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

namespace vantely::testing {

inline void expectRFB(bool holds, const std::string& what) {
    if (!holds) throw std::runtime_error("the RFB server did not send " + what);
}

/// The guest's side of a consent opening up to the security result, which it returns.
inline Bytes playGuestOpening(runtime::testing::TestLoop& loop, const GatewayByteStream& guest) {
    auto send = [&](Bytes bytes) { loop.run(guest.sendChunk(std::move(bytes), GatewayWritePermit::unrestricted())); };
    auto read = [&](std::size_t count) { return loop.run(guest.receiveExactly(count)); };
    expectRFB(textOf(read(12)) == "RFB 003.008\n", "version 3.8");
    send(bytesOf("RFB 003.008\n"));
    expectRFB(read(2) == Bytes{0x01, 0x20}, "the consent security type alone");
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
    expectRFB(update[0] == 0, "a FramebufferUpdate");
    expectRFB(update[3] == 1, "one rectangle");
    expectRFB(Bytes(update.begin() + 8, update.begin() + 16) == Bytes{0, 1, 0, 1, 0, 0, 0, 0}, "one raw pixel");
}

}  // namespace vantely::testing
