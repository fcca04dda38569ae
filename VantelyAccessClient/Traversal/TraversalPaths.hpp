#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <unordered_map>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "VantelyAccessClient/Transport/TraversalEndpoint.hpp"

// The UDP paths of one traversal session (each local socket towards each of
// the peer's endpoints): the checks in flight, the paths that answered with
// their round-trip times, and the one selected path that carries direct
// traffic. A better path takes over only when it beats the selection clearly
// (by more than 5 ms and more than a quarter), three times from newer checks,
// over at least half a second, and the selection is at least 2 s old; so the
// choice does not flap between paths of similar speed. Its durations are in
// TraversalTimings.hpp.
//
// A plain value owned and mutated by its session; every operation takes the
// instant it happens at, so the rules run on any clock.

namespace vantely {

struct TraversalPaths {
    using Instant = runtime::ContinuousInstant;
    using Duration = runtime::ContinuousClock::duration;

    static constexpr std::size_t maximumPending = 128;
    static constexpr std::size_t maximumValidated = 32;
    /// Pending checks of one path kept beside a new one: its oldest and two newest.
    static constexpr std::size_t newestChecksKept = 2;
    static constexpr int challengerSamplesNeeded = 3;

    /// A path check sent and not yet answered.
    struct Probe {
        TraversalPath path;
        Instant sent;
    };

    /// A path that answered recently.
    struct Validated {
        /// When its latest answer arrived.
        Instant received;
        /// Round-trip time of the latest recorded check.
        Duration rtt{};
        Duration smoothedRTT{};
        /// Send time of the newest check whose answer was recorded.
        Instant probeSentAt;
    };

    /// A validated path that is beating the selected one.
    struct Challenger {
        TraversalPath path;
        /// When it became the challenger.
        Instant since;
        /// `probeSentAt` of the newest answer counted as a sample.
        Instant observation;
        /// Reselections that found it best with an answer to a newer check.
        int samples = 0;
    };

    /// The peer's endpoints, stored through normalizedCandidates; the
    /// operations here do not read them.
    std::vector<TraversalEndpoint> candidates;
    /// Checks in flight, by their 12-byte token; at most 128.
    std::map<Bytes, Probe> pending;
    /// At most 32.
    std::unordered_map<TraversalPath, Validated> validated;
    std::optional<TraversalPath> selected;
    /// When `selected` was last set.
    std::optional<Instant> selectedAt;
    std::optional<Challenger> challenger;

    /// A fresh token for a check of `path`, recorded as sent at `now`; nothing
    /// when 128 checks are still pending after expired ones and the surplus of
    /// this path are forgotten. Only the selected path makes room then, by
    /// forgetting the oldest check of another path.
    std::optional<Bytes> beginProbe(const TraversalPath& path, Instant now);

    /// Records the answer to the check `token` that arrived on `path` at
    /// `now`. False, with nothing changed, for an unknown token, another path
    /// or a check 5 s old or more; false after forgetting the check when 32
    /// other paths are validated. Otherwise updates the path's round trip,
    /// reselects and returns true.
    bool recordValidation(ByteView token, const TraversalPath& path, Instant now);

    /// Whether `candidate` beats `current` by more than 5 ms and by more
    /// than a quarter: the margin any switch of direct carrier must clear.
    static bool clearlyFaster(Duration candidate, Duration current);

    /// Drops paths without an answer for 3 s and brings `selected`,
    /// `selectedAt` and `challenger` up to date. Emptying `pending` and
    /// `validated`, then reselecting, resets the set.
    void reselect(Instant now);
};

}  // namespace vantely
