#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "PCPCore/EventDescriptions.hpp"
#include "PCPCore/PCPConfiguration.hpp"
#include "PCPCore/RandomGenerator.hpp"
#include "PCPCore/RouterResponse.hpp"
#include "PCPCore/SessionOutput.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "PortMappingCore/Router.hpp"

// What the tests of the PCP core share: a seeded random source, instants of
// a virtual continuous clock, the configurations the system builds, and
// router answers built as values; and the printed forms of states and events,
// so that every test prints them alike.

namespace vantely::testing {

using namespace std::chrono_literals;
using Instant = runtime::ContinuousInstant;

/// splitmix64: one seed, one sequence.
class SeededRandom final : public RandomGenerator {
public:
    explicit SeededRandom(std::uint64_t seed = 1) : state_(seed) {}
    std::uint64_t next() override {
        ++draws_;
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int draws() const { return draws_; }

private:
    std::uint64_t state_;
    int draws_ = 0;
};

/// An instant of the virtual clock, some way past its zero.
inline Instant at(std::chrono::nanoseconds sinceStart) { return Instant{} + 1000s + sinceStart; }

/// The configuration of the client pool (first PCP v2, NAT-PMP allowed) or,
/// with other arguments, of the capability probe's two probes.
inline PCPConfiguration configuration(WireProtocol first = WireProtocol::pcp(PCPVersion::v2),
                                      bool allowsNATPMP = true) {
    return PCPConfiguration(first, allowsNATPMP, RetransmissionPolicy::pcp(), RetransmissionPolicy::natPMP(), 86400s,
                            1800s, 5s, 60s);
}

inline const WireProtocol pcpV1 = WireProtocol::pcp(PCPVersion::v1);
inline const WireProtocol pcpV2 = WireProtocol::pcp(PCPVersion::v2);
inline const WireProtocol natPMP = WireProtocol::natPMP();

inline const InternetAddress routerIPv4{192, 168, 1, 1};
inline const InternetAddress clientIPv4{192, 168, 1, 23};
inline const InternetAddress externalIPv4{198, 51, 100, 7};

inline Router routerOn(InternetAddress local, InternetAddress address = routerIPv4) {
    return Router{address, NetworkInterface{"eth0", 2, InterfaceKind::wiredEthernet}, local};
}

inline RouterResponse announceAnswer(PCPVersion version, std::uint32_t epoch,
                                     PCPResultCode result = PCPResultCode::success) {
    return {PCPResponse{version, PCPOpcode::announce, result, 0, epoch, std::nullopt, {}}};
}

inline RouterResponse mapAnswer(PCPVersion version, PCPResultCode result, std::uint32_t lifetime,
                                std::uint32_t epoch, PCPMapResponseData data) {
    return {PCPResponse{version, PCPOpcode::map, result, lifetime, epoch, data, {}}};
}

inline RouterResponse natPMPAddressAnswer(std::uint32_t epoch, std::optional<InternetAddress> address,
                                          NATPMPResultCode result = NATPMPResultCode::success) {
    return {NATPMPResponse{NATPMPResponse::ExternalAddress{result, epoch, address}}};
}

inline RouterResponse natPMPMapAnswer(TransportProtocol transport, NATPMPResultCode result, std::uint32_t epoch,
                                      std::uint16_t internalPort, std::uint16_t externalPort,
                                      std::uint32_t lifetime) {
    return {NATPMPResponse{NATPMPResponse::Map{transport, result, epoch, internalPort, externalPort, lifetime}}};
}

inline SessionEvent serverEvent(ServerEvent::Value event) { return {SessionEvent::Server{{std::move(event)}}}; }
inline SessionEvent mappingEvent(std::uint64_t id, MappingEvent::Value event) {
    return {SessionEvent::Mapping{MappingID(id), {std::move(event)}}};
}

}  // namespace vantely::testing
