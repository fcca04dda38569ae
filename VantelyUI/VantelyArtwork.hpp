#pragma once

#include <optional>
#include <string_view>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

/// The interface's pictorial artwork: nearby and quick-connect pictures,
/// recent computer and link badges, keyboard and window actions, the host
/// settings fields, a carousel picture and the input gestures. Each case is a
/// named image of the interface bundle under its raw value, which differs
/// from the case name ("quick.connect" for `quickConnect`).
VANTELY_ENUM(VantelyArtwork, nearby, quickConnect, recentComputer, recentLink, disconnectedLink, noLocalNetwork,
             controlAltDelete, functionKeys, sendPassword, keyboardShortcuts, closeWindow, quitApplication, scrollLock,
             backslash, hostAddress, authenticationMethod, hostGroup, hostComputer, hostName, hostOperatingSystem,
             hostPassword, hostPort, hostUsername, carousel, gestureClick, gestureDoubleClick, gestureSecondaryClick,
             gestureDrag, gestureScroll, gestureZoom, gestureThreeFingers, gestureMiddleClick, gestureEdgeSwipe,
             gestureHotCorners, gestureMiddleDrag, gestureRightDrag, gestureMobileDrag, gestureTwoFingerDoubleTap)

/// The image name of `artwork`, e.g. "settings-address" for `hostAddress`;
/// "no-local-network access" keeps its space. Empty for a value outside the
/// cases, which names no image.
std::string_view rawValue(VantelyArtwork artwork);

/// The artwork whose raw value is exactly `rawValue` (case-sensitive, no
/// trimming), or nothing.
std::optional<VantelyArtwork> vantelyArtwork(std::string_view rawValue);

}  // namespace vantely
