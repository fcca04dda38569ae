#pragma once

#include <optional>

#include "Platform/Core/Enumeration.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Records/HostAccessClock.hpp"
#include "VantelyAccessClient/Transport/NativeScreenSharingConnector.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"

namespace vantely {

/// Whether the Screen Sharing server can serve remote access and guests,
/// as one inspection found it. No coded form: users copy the fields.
struct NativeSharingReadiness {
    VANTELY_NESTED_ENUM(Guest, checking, available, requestsDisabled, serviceUnavailable, unsupportedSystem, unverified)
    VANTELY_NESTED_ENUM(Verification, unchecked, verified, unverified)

    NativeScreenSharingStatus service = NativeScreenSharingStatus::unchecked;
    Guest guest = Guest::checking;
    Verification verification = Verification::unchecked;
    /// Whether the server offers guest consent; nothing when not asked.
    std::optional<bool> guestConsentOffered;

    bool operator==(const NativeSharingReadiness&) const = default;

    bool isVerifiedListener() const;
    bool isUnverified() const;

    /// The banner probe on 127.0.0.1:5900, then, when a listener answers,
    /// the guest readiness exchange over a checked connection of
    /// LoopbackRFBConnection::connector(). Never fails; records a
    /// nativeReadiness span.
    static runtime::asio::awaitable<NativeSharingReadiness> inspect(bool guestQualified);

    /// The same with its parts given: the banner probe's result, the
    /// connector and clock of the second stage.
    static runtime::asio::awaitable<NativeSharingReadiness> inspect(
        bool guestQualified, std::function<runtime::asio::awaitable<NativeScreenSharingStatus>()> probe,
        NativeScreenSharingConnector connector, HostAccessClock clock);
};

}  // namespace vantely
