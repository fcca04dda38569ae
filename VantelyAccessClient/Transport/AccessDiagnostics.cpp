/*
 * Keeps one process-wide recorder behind static functions: an optional bounded history and a
 * single replaceable sink, each under its own lock. An event enters the history first and then
 * reaches a copy of the sink taken out of its lock. A finishing event also carries the sink
 * generation its step started under, so a sink installed in between does not see an end without
 * its beginning. Readers get copies of the history, and the codec at the end turns a relay
 * snapshot into JSON and back.
 */
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/LockedState.hpp"

namespace vantely {

namespace {

using Stage = AccessDiagnosticEvent::Stage;

// Has no lock of its own and relies on Recorder for that. Appending at the back and evicting at
// the front keeps both lists oldest first.
struct History {
    bool enabled = false;
    std::deque<RelayDiagnosticSnapshot> values;
    std::deque<AccessDiagnosticSnapshot> setup;

    // One event can enter both lists, when its stage is a setup stage and it also carries relay
    // counters.
    void keep(const AccessDiagnosticEvent& event, std::chrono::system_clock::time_point now) {
        if (AccessDiagnostics::isSetupStage(event.stage)) {
            // Evicting before appending keeps the list within its capacity: with 256 events kept,
            // the oldest leaves and the new one makes 256 again.
            if (setup.size() >= AccessDiagnostics::setupCapacity) setup.pop_front();
            setup.push_back({now, event});
        }
        if (event.relayMetrics) {
            // An attempt has at most one entry, which moves to the newest end when updated.
            // Erasing must come before the capacity check: with 16 attempts kept, updating one
            // leaves 15, so no other attempt is evicted.
            std::erase_if(values, [&](const RelayDiagnosticSnapshot& kept) { return kept.id == event.attempt; });
            if (values.size() >= AccessDiagnostics::relayCapacity) values.pop_front();
            values.push_back({event.attempt, now, *event.relayMetrics});
        }
    }
};

struct InstalledSink {
    AccessDiagnostics::Sink sink;
    /// Counts installations, so a step's finish can tell the sink that saw its start.
    std::uint64_t generation = 0;
};

/// The two locks are never held together, and the sink runs under neither.
struct Recorder {
    runtime::LockedState<History> history;
    runtime::LockedState<InstalledSink> sink;
};

// Constructed at the first call, once even if threads arrive together, so recording does not
// depend on the order in which source files initialize their statics.
Recorder& recorder() {
    static Recorder shared;
    return shared;
}

void recordFor(const AccessDiagnosticEvent& event, std::optional<std::uint64_t> startedUnder) {
    // Read before the lock is taken, so events from different threads may be listed slightly out
    // of time order.
    auto now = std::chrono::system_clock::now();
    recorder().history.withLock([&](History& history) {
        if (history.enabled) history.keep(event, now);
    });
    // The copy lets the sink call back into the recorder without meeting a lock its caller holds.
    // It also keeps the callable alive if it is replaced meanwhile, so a replaced sink can still
    // receive an event already on its way.
    AccessDiagnostics::Sink sink = recorder().sink.withLock([&](const InstalledSink& installed) {
        // The condition groups as (no generation or an equal one). A step begun under generation 3
        // and finished under 4 gets an empty sink, so at most the history keeps its finish.
        return !startedUnder || *startedUnder == installed.generation ? installed.sink : AccessDiagnostics::Sink();
    });
    if (sink) sink(event);
}

}  // namespace

void AccessDiagnostics::record(const AccessDiagnosticEvent& event) { recordFor(event, std::nullopt); }

void AccessDiagnostics::recordFinish(const AccessDiagnosticEvent& event, std::uint64_t startedUnder) {
    recordFor(event, startedUnder);
}

std::uint64_t AccessDiagnostics::sinkGeneration() {
    return recorder().sink.withLock([](const InstalledSink& installed) { return installed.generation; });
}

// The two locks are taken in turn, so the answer is a momentary hint that may be outdated on
// return.
bool AccessDiagnostics::isActive() {
    if (recorder().history.withLock([](const History& history) { return history.enabled; })) return true;
    return recorder().sink.withLock([](const InstalledSink& installed) { return static_cast<bool>(installed.sink); });
}

void AccessDiagnostics::setEnabled(bool enabled) {
    // Takes over the old lists so that their elements are destroyed after the lock is released.
    History released;
    recorder().history.withLock([&](History& history) {
        history.enabled = enabled;
        // Enabling again keeps what has been gathered so far.
        if (enabled) return;
        std::swap(released.values, history.values);
        std::swap(released.setup, history.setup);
    });
}

void AccessDiagnostics::installSink(Sink sink) {
    // The previous sink is released here, after the lock.
    Sink previous = recorder().sink.withLock([&](InstalledSink& installed) {
        // Counts for an empty sink too, so removing a sink and installing the same one again still
        // separates it from steps begun earlier.
        ++installed.generation;
        return std::exchange(installed.sink, std::move(sink));
    });
}

std::vector<RelayDiagnosticSnapshot> AccessDiagnostics::relaySnapshots() {
    return recorder().history.withLock([](const History& history) {
        return std::vector<RelayDiagnosticSnapshot>(history.values.begin(), history.values.end());
    });
}

std::vector<AccessDiagnosticSnapshot> AccessDiagnostics::setupSnapshots() {
    return recorder().history.withLock([](const History& history) {
        return std::vector<AccessDiagnosticSnapshot>(history.setup.begin(), history.setup.end());
    });
}

bool AccessDiagnostics::isSetupStage(Stage stage) {
    switch (stage) {
    case Stage::rendezvousRequest:
    case Stage::temporarySession:
    case Stage::peerConnection:
    case Stage::relayControl:
    case Stage::relayTunnel:
    case Stage::traversal:
    case Stage::routeAttempt: return true;
    // A stage added to the enumeration stays out of the setup history until it is listed above.
    default: return false;
    }
}

}  // namespace vantely

namespace vantely::coding {

namespace {

using WallClock = std::chrono::system_clock;

double secondsSince1970(WallClock::time_point instant) {
    return std::chrono::duration<double>(instant.time_since_epoch()).count();
}

/// To the microsecond: a double holds today's microseconds exactly, not nanoseconds.
WallClock::time_point instantAt(double seconds) {
    // Rounds because the product can land just below the whole microsecond, which truncation would
    // lose. The caller checks the range first: 9.0e9 seconds become 9.0e15 microseconds, which
    // still fit in 64 bits.
    auto microseconds = std::chrono::microseconds(std::llround(seconds * 1e6));
    return WallClock::time_point(std::chrono::duration_cast<WallClock::duration>(microseconds));
}

}  // namespace

// Times finer than a microsecond do not survive a round trip, as decoding rounds them.
JSON Codec<RelayDiagnosticSnapshot>::encode(const RelayDiagnosticSnapshot& snapshot) {
    JSON object = JSON::object();
    object["id"] = coding::encode(snapshot.id);
    object["observedAt"] = secondsSince1970(snapshot.observedAt);
    object["metrics"] = coding::encode(snapshot.metrics);
    return object;
}

RelayDiagnosticSnapshot Codec<RelayDiagnosticSnapshot>::decode(const JSON& json) {
    if (!json.is_object()) throwTypeMismatch("an object", json);
    // Checking all keys first makes a missing one fail with its name before any value is decoded.
    for (const char* key : {"id", "observedAt", "metrics"})
        if (!json.contains(key))
            throw DecodingError(DecodingErrorKind::keyNotFound,
                                "No value associated with key \"" + std::string(key) + "\".");
    const JSON& observedAt = json.at("observedAt");
    if (!observedAt.is_number()) throwTypeMismatch("a number", observedAt);
    // The range test below is written as a negation so that NaN, for which both comparisons are
    // false, is rejected as well.
    double seconds = observedAt.get<double>();
    // Beyond about ±292 years the clock's nanoseconds would overflow.
    if (!(seconds > -9.0e9 && seconds < 9.0e9))
        throw DecodingError(DecodingErrorKind::dataCorrupted, "observedAt is out of range.");
    return {coding::decode<UUID>(json.at("id")), instantAt(seconds),
            coding::decode<RelayTransportMetrics>(json.at("metrics"))};
}

}  // namespace vantely::coding
