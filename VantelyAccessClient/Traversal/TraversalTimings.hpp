#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "Platform/Core/Random.hpp"

// Every duration of the traversal engine: the tunnel's start, the session's
// loops and tables, its path set and carrier health, and the controller's
// search for a direct TCP road. All run on the session's injected clock,
// except the TCP carrier's authorization, which its connection keeps on the
// continuous clock.

namespace vantely {

struct TraversalTimings {
    // The tunnel.

    /// A start (hellos, packet keys, QUIC generation 0) that takes longer closes the tunnel.
    static constexpr std::chrono::seconds startDeadline{10};

    // Discovery: STUN binding rounds and what they learn.

    /// The discovery ticker's period; a network change wakes discovery at once too.
    static constexpr std::chrono::seconds discoveryInterval{15};
    /// The wait after each of a round's three transmissions: an unanswered
    /// request goes again 0.5 s and 1.5 s after the first, the first three of
    /// RFC 5389 section 7.2.1's schedule with an RTO of 500 ms; the round ends
    /// 3.5 s after it began.
    static constexpr std::array<std::chrono::milliseconds, 3> bindingTransmissionWaits{
        std::chrono::milliseconds{500}, std::chrono::milliseconds{1000}, std::chrono::milliseconds{2000}};
    /// A binding request unanswered this long is given up: its three transmissions span 1.5 s.
    static constexpr std::chrono::seconds bindingLifetime{5};
    /// What STUN saw goes stale with the NAT's mapping timeouts, so a
    /// reflexive candidate or a NAT sample is not announced long after the
    /// last answer that confirmed it.
    static constexpr std::chrono::seconds reflexiveLifetime{45};
    static constexpr std::chrono::seconds natSampleLifetime{45};

    // Connectivity checks and the path set.

    /// While the session is this young the check loop sweeps every path four times a second.
    static constexpr std::chrono::seconds checkWarmUp{10};
    static constexpr std::chrono::milliseconds warmUpCheckInterval{250};
    /// Afterwards it keeps the selected path alive once a second, and still
    /// sweeps every path this often to notice a better one.
    static constexpr std::chrono::seconds settledCheckInterval{1};
    static constexpr std::chrono::seconds fullSweepInterval{15};
    /// The check loop records the metrics at most this often while diagnostics listen.
    static constexpr std::chrono::seconds checkLoopRecordInterval{2};
    /// A check unanswered this long is dropped.
    static constexpr std::chrono::seconds pendingCheckLifetime{5};
    /// A validated path without an answer for this long is dropped, and a
    /// selected one is judged again before it carries a datagram.
    static constexpr std::chrono::seconds validatedFreshness{3};
    /// A path validated this recently needs no check back when the peer checks it.
    static constexpr std::chrono::seconds triggeredCheckFreshness{2};
    /// A challenger takes the selection only with a round trip shorter by more
    /// than this (and by more than a quarter), over at least this duration of
    /// samples, from a selection at least this old; a switch between direct
    /// carriers needs the same hold and margin.
    static constexpr std::chrono::milliseconds challengerMargin{5};
    static constexpr std::chrono::milliseconds challengerDurationNeeded{500};
    static constexpr std::chrono::seconds selectionHold{2};

    // Answers to checks and hunt probes: each path at most every 0.2 s and at
    // most 32 paths in 2 s, so spoofed sources cannot turn the session into an
    // amplifier.

    static constexpr std::chrono::milliseconds answerSpacing{200};
    static constexpr std::chrono::seconds answerWindow{2};

    // Hunting and NAT port prediction.

    static constexpr std::chrono::milliseconds huntTick{100};
    /// Nothing is sent this soon after the hunt starts: candidates and NAT
    /// profiles have had no time to arrive.
    static constexpr std::chrono::seconds huntGrace{2};
    static constexpr std::chrono::seconds huntRoundInterval{15};
    /// Each auxiliary socket probes the peer's sampled endpoints this often.
    static constexpr std::chrono::seconds auxiliaryProbingInterval{1};
    /// A hunt probe is remembered for its answer this long; a later answer opens no path.
    static constexpr std::chrono::seconds huntProbeLifetime{2};
    /// A prediction attempt ends after this long, whatever it found.
    static constexpr std::chrono::seconds predictionLifetime{5};
    /// Its STUN request goes again after this, and after twice this.
    static constexpr std::chrono::milliseconds predictionRepeatDelay{500};
    /// It checks the peer's predicted endpoint this often; its first check is
    /// due at once, as if the last one were this backlog ago.
    static constexpr std::chrono::milliseconds predictionCheckInterval{250};
    static constexpr std::chrono::seconds predictionCheckBacklog{1};

    // Carriers.

    /// How long a recoverable session may go on without any carrier.
    static constexpr std::chrono::seconds noCarrierGrace{30};
    /// A stream carrier probes its peer this often, and ends after this long
    /// without an answered probe.
    static constexpr std::chrono::milliseconds carrierProbeInterval{500};
    static constexpr std::chrono::seconds carrierSilenceLimit{3};
    /// An attached TCP connection is authorized for this long; a newer attachment takes over after it.
    static constexpr std::chrono::seconds tcpCarrierAuthorization{7200};

    // QUIC generations.

    /// A generation without its stream by then is closed, failing its start.
    static constexpr std::chrono::seconds quicStartLimit{8};
    /// At most four restarts within the window; later ones wait in holds.
    static constexpr std::chrono::seconds quicRestartWindow{60};
    static constexpr std::chrono::seconds quicRestartHold{15};
    /// Each restart waits this long plus a random part of up to as much again,
    /// so the two ends' restarts do not meet in lockstep.
    static constexpr std::chrono::milliseconds quicRestartDelay{250};
    /// How long the host waits after a generation failed to start.
    static constexpr std::chrono::seconds quicHostRetryDelay{2};

    // The relay.

    /// How long the relay writer lets producers go on storing before a pass,
    /// when no byte-stream packet waits: a burst of items then leaves in one pass.
    static constexpr std::chrono::milliseconds relayWriterPause{1};
    /// One recovery makes its attempts within this time.
    static constexpr std::chrono::seconds relayRecoveryBudget{30};
    /// The pause after a failed attempt is (base + r) × f, r uniform up to
    /// the jitter and f = 2, 4, 8, then 8, so that both peers, cut off at the
    /// same moment, do not keep asking the service in step.
    static constexpr std::chrono::milliseconds relayRetryBase{250};
    static constexpr std::chrono::milliseconds relayRetryJitter{250};
    /// A peer that has not completed the replacement handshake on a new relay
    /// stream by then is taken as gone.
    static constexpr std::chrono::seconds relayReplacementDeadline{5};

    // The controller's direct TCP road.

    /// The pause between two rounds of the search, plus a random part of up
    /// to the jitter, so that many controllers of one host do not dial it in step.
    static constexpr std::chrono::seconds directRoutePause{15};
    static constexpr std::chrono::milliseconds directRoutePauseJitter{3000};
    /// One attachment attempt, from the connection's creation to its installation.
    static constexpr std::chrono::seconds tcpAttachmentLimit{3};

    /// The random part of a pause: whole milliseconds from 0 up to `largest`.
    static std::chrono::milliseconds jitterUpTo(std::chrono::milliseconds largest) {
        return std::chrono::milliseconds(randomBelow(static_cast<std::uint64_t>(largest.count()) + 1));
    }
};

}  // namespace vantely
