/*
 * Measures paths by probe and answer and decides which one is selected. beginProbe files a token,
 * recordValidation redeems it for a round-trip time, and reselect then compares the fresh paths. A
 * first selection is immediate, while replacing a live one takes a challenger that keeps its lead.
 * There is no timer here: entries expire when one of these calls looks at them.
 */
#include "VantelyAccessClient/Traversal/TraversalPaths.hpp"

#include <algorithm>
#include <tuple>

#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

namespace vantely {
namespace {

using Entry = std::unordered_map<TraversalPath, TraversalPaths::Validated>::value_type;

/// Smallest smoothed round trip; ties go to the smaller address text, port, then socket.
bool betterThan(const Entry& a, const Entry& b) {
    const auto& [pathA, validatedA] = a;
    const auto& [pathB, validatedB] = b;
    return std::tie(validatedA.smoothedRTT, pathA.endpoint.address, pathA.endpoint.port, pathA.socket) <
           std::tie(validatedB.smoothedRTT, pathB.endpoint.address, pathB.endpoint.port, pathB.socket);
}

}  // namespace

// best × 5/4 < current, compared exactly as best × 5 < current × 4.
bool TraversalPaths::clearlyFaster(Duration candidate, Duration current) {
    // The fixed margin decides below 25 ms and the ratio above it. Against 40 ms, 32 fails (160 <
    // 160) and 31 passes (155 < 160); against 20 ms, 15 fails the margin although it passes the
    // ratio.
    return candidate + TraversalTimings::challengerMargin < current && candidate * 5 < current * 4;
}

std::optional<Bytes> TraversalPaths::beginProbe(const TraversalPath& path, Instant now) {
    std::erase_if(pending,
                  [&](const auto& entry) { return now - entry.second.sent >= TraversalTimings::pendingCheckLifetime; });

    std::vector<std::map<Bytes, Probe>::iterator> ofPath;
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if (it->second.path == path) ofPath.push_back(it);
    if (ofPath.size() > 1 + newestChecksKept) {
        // The map is ordered by token, so send order has to be established first. Of four checks
        // a, b, c, d only b goes; erasing from a std::map leaves the other stored iterators valid.
        std::stable_sort(ofPath.begin(), ofPath.end(), [](auto a, auto b) { return a->second.sent < b->second.sent; });
        for (auto it = ofPath.begin() + 1; it != ofPath.end() - newestChecksKept; ++it) pending.erase(*it);
    }

    // A full table must not stop the selected path from being measured, or it would go stale and
    // lose its place.
    if (pending.size() >= maximumPending && path == selected) {
        auto oldest = pending.end();
        for (auto it = pending.begin(); it != pending.end(); ++it)
            if (it->second.path != path && (oldest == pending.end() || it->second.sent < oldest->second.sent))
                oldest = it;
        if (oldest != pending.end()) pending.erase(oldest);
    }
    if (pending.size() >= maximumPending) return std::nullopt;

    Bytes token = makeTransactionID();
    pending.insert_or_assign(token, Probe{path, now});
    return token;
}

bool TraversalPaths::recordValidation(ByteView token, const TraversalPath& path, Instant now) {
    auto check = pending.find(Bytes(token.begin(), token.end()));
    if (check == pending.end()) return false;
    // Copied because the erase below ends the life of the map entry.
    Probe probe = check->second;
    // A mismatch leaves the check pending, so the right path can still answer it.
    if (probe.path != path || now - probe.sent >= TraversalTimings::pendingCheckLifetime) return false;
    // From here the token is spent, and a repeated answer to it counts as unknown.
    pending.erase(check);

    auto known = validated.find(path);
    if (known == validated.end() && validated.size() >= maximumValidated) return false;
    Duration rtt = now - probe.sent;
    // Answers can overtake each other. One to an older check proves that the path is alive but
    // leaves its round-trip times and probeSentAt alone.
    if (known != validated.end() && probe.sent <= known->second.probeSentAt) {
        known->second.received = now;
    } else {
        // A new sample weighs a quarter: 40 ms smoothed and a 20 ms answer give (3 × 40 + 20) / 4
        // = 35 ms.
        Duration smoothed = known != validated.end() ? (3 * known->second.smoothedRTT + rtt) / 4 : rtt;
        validated.insert_or_assign(path, Validated{now, rtt, smoothed, probe.sent});
    }
    reselect(now);
    return true;
}

void TraversalPaths::reselect(Instant now) {
    std::erase_if(validated, [&](const auto& entry) {
        return now - entry.second.received >= TraversalTimings::validatedFreshness;
    });
    if (validated.empty()) {
        selected.reset();
        selectedAt.reset();
        challenger.reset();
        return;
    }
    const auto& [bestPath, best] = *std::min_element(validated.begin(), validated.end(), betterThan);
    auto current = selected ? validated.find(*selected) : validated.end();
    // Nothing is selected, or the selected path has just expired; the best one takes over at once,
    // without margin, samples or hold.
    if (current == validated.end()) {
        selected = bestPath;
        selectedAt = now;
        challenger.reset();
        return;
    }
    // A single reselection without a clear lead discards the samples gathered so far.
    if (bestPath == *selected || !clearlyFaster(best.smoothedRTT, current->second.smoothedRTT)) {
        challenger.reset();
        return;
    }
    if (challenger && challenger->path == bestPath) {
        // Reselecting again without a newer answer from the challenger must not count as another
        // sample.
        if (best.probeSentAt > challenger->observation) {
            challenger->observation = best.probeSentAt;
            ++challenger->samples;
        }
    } else {
        challenger = Challenger{bestPath, now, best.probeSentAt, 1};
    }
    // When the samples suffice but the selection is still too young, the challenger stays, and a
    // later reselection makes the switch.
    if (challenger->samples >= challengerSamplesNeeded &&
        now - challenger->since >= TraversalTimings::challengerDurationNeeded &&
        (!selectedAt || now - *selectedAt >= TraversalTimings::selectionHold)) {
        selected = bestPath;
        selectedAt = now;
        challenger.reset();
    }
}

}  // namespace vantely
