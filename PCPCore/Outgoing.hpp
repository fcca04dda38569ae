#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <span>
#include <variant>

#include "PCPCore/PCPRequests.hpp"
#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/MappingID.hpp"

namespace vantely {

/// One message to the router, encoded by the request it holds.
struct PCPOutgoing {
    using Value = std::variant<PCPAnnounceRequest, PCPMapRequest, NATPMPRequest>;

    Value value;

    /// 24 for ANNOUNCE, 48 or 60 for MAP without options, 2 or 12 for NAT-PMP.
    std::size_t encodedLength() const;
    void encode(std::span<std::uint8_t> region) const;
    Bytes encoded() const;

    friend bool operator==(const PCPOutgoing&, const PCPOutgoing&) = default;
};

/// A request to send, with what it is for.
struct Outgoing {
    /// A request of one mapping; the step tells create, renew and delete apart.
    template <int Step>
    struct ForMapping {
        MappingID id;
        friend bool operator==(const ForMapping&, const ForMapping&) = default;
        auto fields() const { return std::tie(id); }
    };
    /// The server machine's probe of a protocol.
    struct Probe : PayloadFreeCase<Probe> {};
    /// The server machine's NAT-PMP external-address query while ready.
    struct ExternalAddressQuery : PayloadFreeCase<ExternalAddressQuery> {};
    using Create = ForMapping<0>;
    using Renew = ForMapping<1>;
    using Delete = ForMapping<2>;
    using Purpose = std::variant<Probe, ExternalAddressQuery, Create, Renew, Delete>;

    PCPOutgoing message;
    Purpose purpose;

    friend bool operator==(const Outgoing&, const Outgoing&) = default;
};

std::ostream& operator<<(std::ostream& out, const Outgoing& outgoing);

}  // namespace vantely

template <>
struct std::hash<vantely::PCPOutgoing> {
    std::size_t operator()(const vantely::PCPOutgoing& outgoing) const noexcept {
        return std::visit(
            [&](const auto& request) {
                return vantely::hashCombine(outgoing.value.index(),
                                            std::hash<std::decay_t<decltype(request)>>{}(request));
            },
            outgoing.value);
    }
};

template <>
struct std::hash<vantely::Outgoing> {
    std::size_t operator()(const vantely::Outgoing& outgoing) const noexcept {
        return vantely::hashCombine(std::hash<vantely::PCPOutgoing>{}(outgoing.message),
                                    vantely::hashChoice(outgoing.purpose));
    }
};
