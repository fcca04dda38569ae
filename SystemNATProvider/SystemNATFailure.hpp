#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <tuple>
#include <variant>

#include "Platform/Core/Hashing.hpp"
#include "PortMappingCore/DescribedFailure.hpp"

namespace vantely {

/// Why the system's NAT mapping service refused a start or an answer, named
/// after the dns_sd error codes that carry it. Compared and hashed by case and
/// payload, in this case order. Printed as the case name, `other` with its
/// code: "other(-65537)".
struct SystemNATFailure {
    /// kDNSServiceErr_NATPortMappingUnsupported.
    struct Unsupported : PayloadFreeCase<Unsupported> {};
    /// kDNSServiceErr_NATPortMappingDisabled.
    struct Disabled : PayloadFreeCase<Disabled> {};
    /// kDNSServiceErr_ServiceNotRunning.
    struct ServiceNotRunning : PayloadFreeCase<ServiceNotRunning> {};
    /// kDNSServiceErr_DefunctConnection.
    struct ConnectionDefunct : PayloadFreeCase<ConnectionDefunct> {};
    /// kDNSServiceErr_BadParam, and a request that fails its own check.
    struct InvalidRequest : PayloadFreeCase<InvalidRequest> {};
    /// Any other code, 0 included.
    struct Other {
        std::int32_t code = 0;
        friend bool operator==(const Other&, const Other&) = default;
        auto fields() const { return std::tie(code); }
    };
    using Value = std::variant<Unsupported, Disabled, ServiceNotRunning, ConnectionDefunct, InvalidRequest, Other>;

    Value value;

    static constexpr std::int32_t unsupportedCode = -65564;
    static constexpr std::int32_t disabledCode = -65565;
    static constexpr std::int32_t serviceNotRunningCode = -65563;
    static constexpr std::int32_t connectionDefunctCode = -65569;
    static constexpr std::int32_t invalidRequestCode = -65540;

    /// The failure a dns_sd error code stands for.
    static SystemNATFailure ofCode(std::int32_t code);

    /// Whether the daemon has ended the request with it: the daemon stopped
    /// or the connection to it broke.
    bool endsRequest() const;

    std::string description() const;

    friend bool operator==(const SystemNATFailure&, const SystemNATFailure&) = default;
};

std::ostream& operator<<(std::ostream& out, const SystemNATFailure& failure);

/// What the module throws: the failure, printed as its description.
using SystemNATError = DescribedFailure<SystemNATFailure>;

}  // namespace vantely

template <>
struct std::hash<vantely::SystemNATFailure> {
    std::size_t operator()(const vantely::SystemNATFailure& failure) const noexcept {
        return vantely::hashChoice(failure.value);
    }
};
