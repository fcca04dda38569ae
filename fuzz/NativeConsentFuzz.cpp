// Feeds hostile bytes to the relay of a guest's RFB opening. The first input
// byte picks the reader: the ServerInit that follows a guest's ClientInit
// (bit 1 picks the profile), or the whole negotiation, whose native server
// and guest each get a part of the rest (split at the second byte). A read
// must end with a documented failure, or with exactly the bytes the rules
// allow forwarded: a ServerInit within its profile's bounds, a negotiation
// whose guest got the version line and the one security type.
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <chrono>
#include <cstdint>
#include <memory>

#include "FuzzDriver.hpp"
#include "GatewayByteSource.hpp"
#include "Platform/Core/ByteReader.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeConsentRelay.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeRFBOpening.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/support/Await.hpp"

namespace {

using namespace vantely;

using fuzz::require;

TemporaryGuestLease openLease() {
    const HostAccessClock clock = HostAccessClock::live();
    const HostAccessTime now = clock.read();
    auto admission = std::make_shared<HostSessionAdmission>(
        HostSessionAdmission::State{false, now, now.instant + std::chrono::hours(1)}, clock, nullptr);
    return TemporaryGuestLease{UUID::random(), UUID::random(), PairingDevice{}, admission};
}

fuzz::GatewayByteSource sourceOf(ByteView bytes) { return fuzz::GatewayByteSource{{bytes.begin(), bytes.end()}, {}}; }

void requireDocumentedFailure(const GatewayFailure& failure) {
    require(failure.code() == GatewayError::nativeUnavailable || failure.code() == GatewayError::closed,
            "the server's bytes fail as unusable or cut short");
}

void readServerInit(ByteView stream, NativeGuestProfile profile) {
    auto native = sourceOf(stream);
    const Bytes clientInit{profile == NativeGuestProfile::enhanced ? std::uint8_t(0x81) : std::uint8_t(0x01)};
    Bytes serverInit;
    try {
        serverInit = testing::runToEnd(relayClientInit(clientInit, profile, native.stream(), openLease()));
    } catch (const GatewayFailure& failure) {
        requireDocumentedFailure(failure);
        return;
    }
    require(native.sent == clientInit, "the ClientInit alone went to the server");
    require(serverInit.size() >= NativeRFBOpening::serverInitHeaderLength &&
                serverInit.size() == stream.size() - native.unread.size(),
            "the ServerInit is what was read, no byte more");
    ByteReader reader(serverInit);
    reader.take(20);
    const std::uint32_t nameLength = *reader.readBigEndian<std::uint32_t>();
    require(reader.remaining() == nameLength, "the name is as long as announced");
    require(nameLength <= (profile == NativeGuestProfile::enhanced ? NativeRFBOpening::maximumEnhancedNameLength
                                                                   : NativeRFBOpening::maximumStandardNameLength),
            "the name keeps its profile's bound");
}

void negotiate(ByteView input, bool enhancedQualified) {
    if (input.empty()) return;
    const std::size_t split = std::min<std::size_t>(input[0] * 16u, input.size() - 1);
    auto native = sourceOf(input.subspan(1, split));
    auto guest = sourceOf(input.subspan(1 + split));
    NativeGuestProfile chosen;
    try {
        chosen = testing::runToEnd(negotiateNativeSecurity(guest.stream(), native.stream(), openLease(), enhancedQualified));
    } catch (const GatewayFailure& failure) {
        requireDocumentedFailure(failure);
        return;
    } catch (const PairingFailure& failure) {
        require(failure.code() == PairingError::unauthorized, "the guest's bytes fail as unauthorized");
        return;
    }
    require(enhancedQualified || chosen == NativeGuestProfile::standard, "enhanced only when qualified");
    require(guest.sent.size() >= 14 + NativeRFBOpening::keyExchangeHeaderLength + 2 * NativeRFBOpening::minimumKeyLength,
            "the guest got the version line, the types and a key exchange");
    require(guest.sent[12] == 0x01 && guest.sent[13] == 0x20, "the guest is offered guest consent alone");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    ByteView rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0: readServerInit(rest, NativeGuestProfile::standard); break;
        case 1: readServerInit(rest, NativeGuestProfile::enhanced); break;
        case 2: negotiate(rest, false); break;
        default: negotiate(rest, true); break;
    }
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 1 + 4200, "read without a crash");
}

#endif
