#pragma once

#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

// The first frame inside a peer channel, sent once by the dialling device and
// read once by the accepting one: why the channel exists, which route and host
// it is for, and who is speaking. On the wire it is a 4-byte big-endian length
// of 1 to 4096 followed by that much JSON; the next byte belongs to whatever
// the two sides run next. The reader checks the frame, the version and the
// device record; whether the hello fits the listener is its caller's call.

namespace vantely {

struct GatewayByteStream;

struct PeerTLSHello {
    VANTELY_NESTED_ENUM(Purpose, pairedUser, pairedLocalHighPerformance, temporaryGuest);

    static constexpr std::int64_t currentVersion = 1;
    /// The most JSON bytes a hello may carry.
    static constexpr std::size_t maximumLength = 4096;

    std::int64_t version = currentVersion;
    Purpose purpose = Purpose::pairedUser;
    /// The device group for paired routes, the invitation for guests.
    UUID routeID;
    /// The host the dialler expects.
    UUID hostID;
    /// The dialling device.
    PairingDevice device;

    PeerTLSHello() = default;
    PeerTLSHello(Purpose purpose, const UUID& routeID, const UUID& hostID, PairingDevice device)
        : purpose(purpose), routeID(routeID), hostID(hostID), device(std::move(device)) {}

    /// Both copy what they use, so they may be called on temporaries.
    ///
    /// Writes the frame as one chunk of canonical JSON. JSON above 4096 bytes
    /// fails with GatewayError::invalidFrame before anything is sent.
    boost::asio::awaitable<void> send(GatewayByteStream stream) const;

    /// Reads one frame and no byte more. Fails with GatewayError::invalidFrame
    /// for a length of 0 or above 4096 (before reading on) and for a version
    /// other than 1, GatewayError::closed when the stream ends inside the
    /// frame, the decoder's error for JSON that is not a hello, and
    /// PairingError::invalidProof for a device record that fails its checks.
    static boost::asio::awaitable<PeerTLSHello> receive(GatewayByteStream stream);

    static constexpr auto codingFields() {
        return std::tuple{coding::field("version", &PeerTLSHello::version),
                          coding::field("purpose", &PeerTLSHello::purpose),
                          coding::field("routeID", &PeerTLSHello::routeID),
                          coding::field("hostID", &PeerTLSHello::hostID),
                          coding::field("device", &PeerTLSHello::device)};
    }

    friend bool operator==(const PeerTLSHello&, const PeerTLSHello&) = default;
};

}  // namespace vantely
