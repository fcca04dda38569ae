#pragma once

#include <functional>
#include <optional>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/InternetAddress.hpp"
#include "SystemNATProvider/NATPortMappingReply.hpp"
#include "SystemNATProvider/SystemNATFailure.hpp"
#include "SystemNATProvider/SystemNATMapping.hpp"

namespace vantely {

/// One answer of the system's NAT mapping service, judged. Compared and
/// hashed by case and payload, in this case order.
struct SystemNATEvent {
    /// The mapping exists.
    struct Mapped {
        SystemNATMapping mapping;
        friend bool operator==(const Mapped&, const Mapped&) = default;
        auto fields() const { return std::tie(mapping); }
    };
    /// The mapping exists, and the answer carried the double-NAT code.
    struct MappedBehindNAT {
        SystemNATMapping mapping;
        friend bool operator==(const MappedBehindNAT&, const MappedBehindNAT&) = default;
        auto fields() const { return std::tie(mapping); }
    };
    /// No mapping: the address when one was reported, and whether the answer
    /// carried the double-NAT code.
    struct NotMapped {
        std::optional<InternetAddress> externalAddress;
        bool behindNAT = false;
        friend bool operator==(const NotMapped&, const NotMapped&) = default;
        auto fields() const { return std::tie(externalAddress, behindNAT); }
    };
    /// An address, the local port as the external one and no lifetime: the
    /// host needs no mapping.
    struct DirectlyReachable {
        InternetAddress address;
        friend bool operator==(const DirectlyReachable&, const DirectlyReachable&) = default;
        auto fields() const { return std::tie(address); }
    };
    struct Failed {
        SystemNATFailure failure;
        friend bool operator==(const Failed&, const Failed&) = default;
        auto fields() const { return std::tie(failure); }
    };
    using Value = std::variant<Mapped, MappedBehindNAT, NotMapped, DirectlyReachable, Failed>;

    Value value;

    /// The event an answer stands for: its error code first, then whether it
    /// names an address, a port, one transport and a lifetime.
    static SystemNATEvent decoding(const NATPortMappingReply& reply);

    /// Whether the daemon ended the request with this answer.
    bool endsRequest() const;

    friend bool operator==(const SystemNATEvent&, const SystemNATEvent&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::SystemNATEvent> {
    std::size_t operator()(const vantely::SystemNATEvent& event) const noexcept {
        return vantely::hashChoice(event.value);
    }
};
