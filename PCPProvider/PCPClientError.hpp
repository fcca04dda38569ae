#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "PCPCore/CaseError.hpp"
#include "PCPCore/SessionOutput.hpp"
#include "Platform/Core/Enumeration.hpp"

namespace vantely {

VANTELY_ENUM(PCPClientErrorCase, alreadyRan, notRunning, interfaceMismatch, invalidClientAddress, pathUnavailable,
             localNetworkDenied, socketFailed, session);

/// Why a router client refused an operation or its run ended. `posixCode`
/// goes with `pathUnavailable` and `socketFailed` (the errno), `session` with
/// `session`.
struct PCPClientError {
    PCPClientErrorCase kind;
    std::optional<int> posixCode;
    std::optional<SessionError> session;

    static PCPClientError of(PCPClientErrorCase kind) { return {kind, std::nullopt, std::nullopt}; }

    /// "socketFailed(ECONNRESET)", "session(duplicateMapping(3))".
    std::string description() const;

    friend bool operator==(const PCPClientError&, const PCPClientError&) = default;
    friend std::ostream& operator<<(std::ostream& out, const PCPClientError& error) {
        return out << error.description();
    }
};

using PCPClientFailure = DescribedFailure<PCPClientError>;

}  // namespace vantely

template <>
struct std::hash<vantely::PCPClientError> {
    std::size_t operator()(const vantely::PCPClientError& error) const noexcept {
        return vantely::hashValues(error.kind, error.posixCode, error.session);
    }
};
