#pragma once

#include <array>
#include <span>

#include "Platform/Core/Enumeration.hpp"
#include "VantelyClient/RemoteHostKeyboardState.hpp"
#include "VantelyClient/RemoteHostSessionMetadata.hpp"

namespace vantely {

/// Which field may receive a typed password.
///
/// secureField: only a field for which the host reports secure keyboard
/// input or, when the host reports nothing about secure input, the login
/// window's field; Return follows the password. anyField: whatever field has
/// the focus, no Return. anyFieldWithReturn: as anyField, then Return.
VANTELY_ENUM(RemotePasswordTarget, secureField, anyField, anyFieldWithReturn)

/// The target the host's state suggests: secureField when the host reports
/// secure input, or reports nothing about it while at the login window;
/// anyField otherwise.
constexpr RemotePasswordTarget detectedRemotePasswordTarget(const RemoteHostKeyboardState& keyboard,
                                                            const RemoteHostSessionMetadata& session) {
    bool secure = keyboard.secureInput ? *keyboard.secureInput : session.isAtLoginWindow.value_or(false);
    return secure ? RemotePasswordTarget::secureField : RemotePasswordTarget::anyField;
}

namespace password_target_detail {
inline constexpr std::array secureOnly{RemotePasswordTarget::secureField};
inline constexpr std::array anyField{RemotePasswordTarget::anyField, RemotePasswordTarget::anyFieldWithReturn};
}  // namespace password_target_detail

/// The targets a client may try: only the secure field, or, when any field
/// is allowed, the focused field without and then with Return.
constexpr std::span<const RemotePasswordTarget> remotePasswordTargetCandidates(bool allowingAnyField) {
    if (allowingAnyField) return password_target_detail::anyField;
    return password_target_detail::secureOnly;
}

}  // namespace vantely
