#include "VantelyAccessClient/Traversal/TraversalSession.hpp"

#include <algorithm>
#include <exception>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "VantelyAccessClient/Traversal/PortSweep.hpp"
#include "VantelyAccessClient/Traversal/TraversalSessionState.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"

// The hunt loop: hole punching towards the peer while no direct path is
// selected (predicted ports, a seeded port sweep, auxiliary sockets, and the
// supervision of a port-prediction attempt).

namespace vantely {

namespace asio = runtime::asio;
using Timings = TraversalTimings;

namespace {

/// Peer endpoints each auxiliary socket probes per second.
constexpr std::size_t auxiliaryProbeTargets = 2;
/// The prediction's STUN request is sent again at 500 ms and at 1 s.
constexpr std::int64_t predictionRepeats = 2;

/// What one run of the loop keeps across its passes; nothing else reads it.
struct HuntState {
    TraversalSession::Instant start;
    TraversalSession::Instant lastRound;
    TraversalSession::Instant lastAuxiliaryProbing;
    std::int64_t round = 0;
    PortSweep sweep;
};

/// The samples without repeats, in the order first recorded.
std::vector<TraversalEndpoint> distinctSamples(const TraversalNATProfile& profile) {
    std::vector<TraversalEndpoint> distinct;
    for (const auto& sample : profile.samples)
        if (std::find(distinct.begin(), distinct.end(), sample) == distinct.end()) distinct.push_back(sample);
    return distinct;
}

void countCheck(std::optional<std::int64_t>& counter) { counter = counter.value_or(0) + 1; }

/// Tops the auxiliary sockets up to the most a session keeps; an index the
/// pool refused stays used, and the round opens no more.
void openAuxiliarySockets(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    const auto held = s.auxiliaryIO.size();
    if (held >= TraversalSession::largestAuxiliaryCount) return;
    for (auto missing = TraversalSession::largestAuxiliaryCount - held; missing > 0; --missing) {
        const std::int64_t index = s.nextSocket++;
        if (!session.openAuxiliarySocket(index)) return;
    }
}

void runRound(TraversalSession& session, HuntState& state, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    state.lastRound = now;
    ++state.round;
    const auto localDistinct = distinctSamples(s.localNAT).size();
    const auto remoteDistinct = distinctSamples(s.remoteNAT).size();
    if (remoteDistinct >= 2) {
        for (const auto& endpoint : s.remoteNAT.predictedPorts()) {
            session.sendHunt(TraversalPath{endpoint, 0}, now);
            countCheck(s.metrics.predictedChecks);
        }
    }
    // This side's NAT keeps one public port: the peer's may be sprayed from it.
    if (localDistinct == 1) state.sweep.begin(state.round, s.configuration.sweepSeed);
    // This side's NAT varies its ports while the peer's holds one: many
    // sockets here give many chances to meet the peer's mapping.
    if (localDistinct >= 2 && remoteDistinct == 1) openAuxiliarySockets(session);
    if (session.role == RelayRole::host && s.localNAT.portStride() && s.remoteNAT.portStride())
        session.startPrediction(UUID::random(), std::nullopt);
}

/// Ends the attempt and everything that ran over its sockets.
void endPrediction(TraversalSession& session) {
    auto& s = TraversalSession::State::of(session);
    s.prediction.reset();
    session.retireAuxiliarySockets(std::nullopt);
    std::erase_if(s.paths.pending, [](const auto& entry) { return entry.second.path.socket != 0; });
    std::erase_if(s.huntPending, [](const auto& entry) { return entry.second.first.socket != 0; });
}

void supervisePrediction(TraversalSession& session, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    const auto p = *s.prediction;
    if (now - p.started >= Timings::predictionLifetime) {
        endPrediction(session);
    } else if (!p.endpoint) {
        if (p.retries < predictionRepeats && now - p.started >= Timings::predictionRepeatDelay * (1 << p.retries)) {
            session.sendDatagram(STUNBinding::request(p.token), p.server, p.socket);
            ++s.prediction->retries;
            ++s.metrics.bindingRequests;
        }
    } else if (p.peer && now - p.checked >= Timings::predictionCheckInterval) {
        s.prediction->checked = now;
        session.sendCheck(TraversalPath{*p.peer, p.socket}, now);
    }
}

void probeFromAuxiliarySockets(TraversalSession& session, HuntState& state, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    state.lastAuxiliaryProbing = now;
    auto targets = distinctSamples(s.remoteNAT);
    if (targets.size() > auxiliaryProbeTargets) targets.resize(auxiliaryProbeTargets);
    const auto predictionSocket = s.prediction ? std::optional(s.prediction->socket) : std::nullopt;
    for (const auto& [index, io] : s.auxiliaryIO) {
        if (index == predictionSocket) continue;
        for (const auto& target : targets) session.sendHunt(TraversalPath{target, index}, now);
    }
}

void stepSweep(TraversalSession& session, PortSweep& sweep, TraversalSession::Instant now) {
    auto& s = TraversalSession::State::of(session);
    if (distinctSamples(s.remoteNAT).size() < 2) return;
    const auto& address = s.remoteNAT.samples.back().address;
    for (auto port : sweep.take()) {
        session.sendHunt(TraversalPath{TraversalEndpoint{address, port}, 0}, now);
        countCheck(s.metrics.randomChecks);
    }
}

/// One pass; runs without suspension, so nothing else of the session interleaves.
void huntPass(TraversalSession& session, HuntState& state) {
    auto& s = TraversalSession::State::of(session);
    const auto now = session.now();
    if (s.paths.selected || now - state.start < Timings::huntGrace) {
        state.sweep.clear();
        return;
    }
    if (!s.prediction) {
        if (now - state.lastRound >= Timings::huntRoundInterval) runRound(session, state, now);
    } else {
        supervisePrediction(session, now);
    }
    if (now - state.lastAuxiliaryProbing >= Timings::auxiliaryProbingInterval)
        probeFromAuxiliarySockets(session, state, now);
    stepSweep(session, state.sweep, now);
}

}  // namespace

asio::awaitable<void> TraversalSession::runHuntLoop() {
    auto& s = state();
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    const auto start = now();
    HuntState state{start, start - Timings::huntRoundInterval, start - Timings::auxiliaryProbingInterval, 0,
                    PortSweep{}};
    while (!token.isCancelled() && !lifetime->isClosed() && s.directAvailable) {
        huntPass(*this, state);
        try {
            auto sleeping = clock_.sleep(Timings::huntTick);
            co_await std::move(sleeping);
        } catch (...) {
            if (runtime::endedByCancellation(std::current_exception(), token)) co_return;
            throw;
        }
    }
}

}  // namespace vantely
