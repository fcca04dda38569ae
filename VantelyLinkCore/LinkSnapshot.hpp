#pragma once

#include <optional>
#include <utility>

#include "VantelyLinkCore/LinkCleanupState.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"
#include "VantelyLinkCore/LinkFeatureFlags.hpp"
#include "VantelyLinkCore/LinkProblem.hpp"
#include "VantelyLinkCore/LinkRuntimeCapabilities.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"
#include "VantelyLinkCore/PersistentAccessState.hpp"
#include "VantelyLinkCore/TemporaryShareState.hpp"

namespace vantely {

/// The link's state as the controller publishes it, one value per change.
/// The capabilities and flags are those the controller was made with, so
/// they are fixed here; every other field starts at its initial value.
class LinkSnapshot {
public:
    LinkSnapshot(LinkRuntimeCapabilities capabilities, LinkFeatureFlags flags)
        : capabilities_(std::move(capabilities)), flags_(flags) {}

    std::optional<LinkDeviceIdentity> identity;
    /// The identity is being loaded or created.
    bool isSettingUp = false;
    NativeScreenSharingStatus nativeService = NativeScreenSharingStatus::unchecked;
    TemporaryShareState temporaryShare;
    PersistentAccessState persistentAccess;
    /// The combined release state of what the controller still tracks.
    LinkCleanupState cleanup = LinkCleanupState::complete;
    std::optional<LinkProblem> problem;

    const LinkRuntimeCapabilities& capabilities() const { return capabilities_; }
    const LinkFeatureFlags& flags() const { return flags_; }

    friend bool operator==(const LinkSnapshot&, const LinkSnapshot&) = default;

private:
    LinkRuntimeCapabilities capabilities_;
    LinkFeatureFlags flags_;
};

}  // namespace vantely
