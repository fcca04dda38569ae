#pragma once

#include <compare>
#include <functional>

#include "Platform/Coding/CodecDeclarations.hpp"

namespace vantely {

/// A wall-clock instant as the mapping journal keeps it: seconds since
/// 2001-01-01 00:00:00 UTC, fraction included. It stays that double from the
/// clock through the records to the file and back, so a record read back
/// equals the one written bit for bit; a system_clock time point would round.
/// Expiry decisions use it because the journal outlives reboots and only the
/// wall clock spans them. JSON: the bare number.
struct JournalDate {
    /// 2001-01-01 00:00:00 UTC in seconds since 1970-01-01 00:00:00 UTC.
    static constexpr double referenceDateInUnixSeconds = 978'307'200.0;

    double secondsSinceReferenceDate = 0;

    /// Now, by CLOCK_REALTIME.
    static JournalDate now();
    static constexpr JournalDate fromUnixSeconds(double seconds) {
        return JournalDate{seconds - referenceDateInUnixSeconds};
    }
    constexpr double unixSeconds() const { return secondsSinceReferenceDate + referenceDateInUnixSeconds; }

    /// This instant moved by `seconds` (negative: earlier).
    constexpr JournalDate advanced(double seconds) const { return JournalDate{secondsSinceReferenceDate + seconds}; }
    /// Seconds from this instant to `later` (negative when `later` is earlier).
    constexpr double secondsUntil(JournalDate later) const {
        return later.secondsSinceReferenceDate - secondsSinceReferenceDate;
    }

    friend constexpr auto operator<=>(const JournalDate&, const JournalDate&) = default;
};

}  // namespace vantely

template <>
struct std::hash<vantely::JournalDate> {
    std::size_t operator()(const vantely::JournalDate& date) const noexcept {
        return std::hash<double>{}(date.secondsSinceReferenceDate);
    }
};

template <>
struct vantely::coding::Codec<vantely::JournalDate> {
    static JSON encode(const JournalDate& date);
    /// Any JSON number.
    static JournalDate decode(const JSON& json);
};
