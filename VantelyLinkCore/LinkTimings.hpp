#pragma once

#include <chrono>

namespace vantely::linkTimings {

/// Longest invitation lifetime the controller accepts from the runtime: the
/// lifetime a signed guest invitation carries.
inline constexpr std::chrono::seconds longestInvitation{600};
/// Longest remaining session lifetime the controller accepts in a guest's
/// admission: the longest guest session.
inline constexpr std::chrono::seconds longestSession{7200};

}  // namespace vantely::linkTimings
