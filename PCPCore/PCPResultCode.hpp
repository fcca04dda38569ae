#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>

namespace vantely {

/// A PCP result code (RFC 6887 section 7.4); any byte is kept as received.
struct PCPResultCode {
    std::uint8_t rawValue = 0;

    static const PCPResultCode success, unsupportedVersion, notAuthorized, malformedRequest, unsupportedOpcode,
        unsupportedOption, malformedOption, networkFailure, noResources, unsupportedProtocol, userExceededQuota,
        cannotProvideExternal, addressMismatch, excessiveRemotePeers;

    /// NETWORK_FAILURE, NO_RESOURCES and USER_EX_QUOTA: the router asks to be
    /// asked again after the answer's lifetime (RFC 6887 section 7.4).
    constexpr bool isShortLifetimeError() const { return rawValue == 7 || rawValue == 8 || rawValue == 10; }

    /// The RFC's name, "SUCCESS" to "EXCESSIVE_REMOTE_PEERS"; "RESULT_14" and
    /// so on above 13.
    std::string description() const;

    friend constexpr bool operator==(const PCPResultCode&, const PCPResultCode&) = default;
};

inline constexpr PCPResultCode PCPResultCode::success{0}, PCPResultCode::unsupportedVersion{1},
    PCPResultCode::notAuthorized{2}, PCPResultCode::malformedRequest{3}, PCPResultCode::unsupportedOpcode{4},
    PCPResultCode::unsupportedOption{5}, PCPResultCode::malformedOption{6}, PCPResultCode::networkFailure{7},
    PCPResultCode::noResources{8}, PCPResultCode::unsupportedProtocol{9}, PCPResultCode::userExceededQuota{10},
    PCPResultCode::cannotProvideExternal{11}, PCPResultCode::addressMismatch{12},
    PCPResultCode::excessiveRemotePeers{13};

std::ostream& operator<<(std::ostream& out, const PCPResultCode& code);

/// A NAT-PMP result code (RFC 6886 section 3.5), 16 bits wide; any value is
/// kept as received.
struct NATPMPResultCode {
    std::uint16_t rawValue = 0;

    static const NATPMPResultCode success, unsupportedVersion, notAuthorized, networkFailure, outOfResources,
        unsupportedOpcode;

    friend constexpr bool operator==(const NATPMPResultCode&, const NATPMPResultCode&) = default;
};

inline constexpr NATPMPResultCode NATPMPResultCode::success{0}, NATPMPResultCode::unsupportedVersion{1},
    NATPMPResultCode::notAuthorized{2}, NATPMPResultCode::networkFailure{3}, NATPMPResultCode::outOfResources{4},
    NATPMPResultCode::unsupportedOpcode{5};

}  // namespace vantely

template <>
struct std::hash<vantely::PCPResultCode> {
    std::size_t operator()(const vantely::PCPResultCode& code) const noexcept { return code.rawValue; }
};

template <>
struct std::hash<vantely::NATPMPResultCode> {
    std::size_t operator()(const vantely::NATPMPResultCode& code) const noexcept { return code.rawValue; }
};
