#pragma once

#include <cstdint>
#include <tuple>

#include "Platform/Coding/FieldList.hpp"

namespace vantely {

/// The user's stored wish to keep this machine reachable after login. Every
/// change raises the revision by one, so a newer intent always has a larger
/// revision; revision 0 means it was never set. Decoding takes any integers;
/// whether the intent is usable is `isValid`, a step of its own.
struct AfterLoginIntent {
    static constexpr std::int64_t currentVersion = 1;

    std::int64_t version = currentVersion;
    std::uint64_t revision = 0;
    bool enabled = false;

    /// The intent that stands for one never stored.
    static AfterLoginIntent unset() { return {currentVersion, 0, false}; }
    static AfterLoginIntent at(std::uint64_t revision, bool enabled) { return {currentVersion, revision, enabled}; }

    /// Version 1, and never enabled at revision 0.
    bool isValid() const { return version == currentVersion && !(revision == 0 && enabled); }
    /// WorkerIntentError::corruptState unless valid.
    void requireValid() const;

    friend bool operator==(const AfterLoginIntent&, const AfterLoginIntent&) = default;

    static constexpr auto codingFields() {
        return std::tuple{coding::field("version", &AfterLoginIntent::version),
                          coding::field("revision", &AfterLoginIntent::revision),
                          coding::field("enabled", &AfterLoginIntent::enabled)};
    }
};

}  // namespace vantely
