/*
 * Moves chunks both ways over a frame transport, with its changing state behind one lock. A write
 * passes waitForCredit, pace and registerPending before its frame goes out; the receive loop later
 * matches acknowledgements to those pending entries in handle and wakes the writer. Incoming
 * chunks go from handle to a waiting read or into a queue, and the next read sends the
 * acknowledgement that the last one left owed. Background tasks hold weak references, and failures
 * end in close, which empties the state and then fails the waiters outside the lock.
 */
#include "VantelyAccessClient/Relay/RelayAcknowledgedChannel.hpp"

#include <algorithm>
#include <array>
#include <deque>
#include <optional>
#include <utility>

#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

namespace vantely {

// Named rather than anonymous: the folder's files compile in batches.
namespace relay_channel_detail {

namespace asio = runtime::asio;
using Channel = RelayAcknowledgedChannel;
using Outcome = AccessDiagnosticEvent::Outcome;
using Tag = std::array<std::uint8_t, relay_frame::tagBytes>;
using runtime::ContinuousClock;
using runtime::ContinuousInstant;

/// A delivered chunk that no reader has taken yet.
struct Chunk {
    Bytes bytes;
    Tag tag;
};

/// The chunk handed to the reader last, acknowledged when the reader returns.
struct OwedAcknowledgement {
    std::size_t bytes = 0;
    Tag tag{};
};

struct Pending {
    std::size_t bytes = 0;
    ContinuousInstant sent;
};

/// Whole seconds clamped to the longest measured interval, plus the fraction in whole microseconds.
std::int64_t clampedMicroseconds(ContinuousClock::duration elapsed) {
    // A negative interval counts as zero. Thus 1.5 s gives 1,000,000 + 500,000, while 30 h and
    // 0.25 s gives 86,400,000,000 + 250,000, slightly over the cap.
    elapsed = std::max(elapsed, ContinuousClock::duration::zero());
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
    const auto fraction = std::chrono::duration_cast<std::chrono::microseconds>(elapsed - seconds);
    const std::chrono::seconds longest = RelayChannelTimings::longestMeasuredInterval;
    return std::chrono::microseconds(std::min(seconds, longest)).count() + fraction.count();
}

// Outgoing frames are the type byte and the payload, without a tag: 100 bytes of data make a
// 101-byte frame. Delivered chunks do carry a tag, which handle cuts off the end.
Bytes dataFrame(const Bytes& payload) {
    Bytes frame;
    frame.reserve(1 + payload.size());
    frame.push_back(relay_frame::dataType);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

// A free coroutine with a by-value parameter keeps the socket alive in its own frame; a coroutine
// lambda would reach its captures through the closure, which may be gone when it resumes.
asio::awaitable<Bytes> receiveFrom(std::shared_ptr<net::http::WebSocketConnection> socket) {
    auto message = co_await socket->receive();
    require(message.binary, PairingError::invalidProof);
    co_return std::move(message.data);
}

asio::awaitable<void> sendTo(std::shared_ptr<net::http::WebSocketConnection> socket, Bytes frame) {
    co_await socket->send(std::move(frame));
}

}  // namespace relay_channel_detail

using namespace relay_channel_detail;

// Guarded by one lock, so a decision and the change it leads to happen together. Once closed is
// set it stays set, and received, owed and pending stay empty from then on.
struct RelayAcknowledgedChannel::State {
    bool closed = false;
    bool started = false;
    bool reading = false;
    bool writing = false;
    std::deque<Chunk> received;
    std::optional<OwedAcknowledgement> owed;
    // Oldest first: handle pops the front for each acknowledgement, and the watchdog judges age by
    // the front alone.
    std::deque<Pending> pending;
    std::optional<runtime::Completion<Bytes>> reader;
    std::optional<runtime::Completion<void>> credit;
    runtime::Task<void> job;
    runtime::Task<void> watchdog;
    RelayTransportMetrics metrics;
    ContinuousInstant lastReport;
    // Earliest instant the next data chunk may leave; pace advances it by each chunk's interval.
    ContinuousInstant nextSend;
};

std::shared_ptr<Channel> Channel::create(asio::any_io_executor executor, RelayFrameTransport transport,
                                         Pacing pacing, runtime::Clock clock) {
    return std::shared_ptr<Channel>(new Channel(std::move(executor), std::move(transport), pacing, std::move(clock)));
}

std::shared_ptr<Channel> Channel::overWebSocket(asio::any_io_executor executor,
                                                std::shared_ptr<net::http::WebSocketConnection> socket,
                                                Pacing pacing, runtime::Clock clock) {
    RelayFrameTransport transport{
        [socket] { return receiveFrom(socket); },
        [socket](Bytes frame) { return sendTo(socket, std::move(frame)); },
        [socket] { socket->closeWith(websocket_close::goingAway); },
    };
    return create(std::move(executor), std::move(transport), pacing, std::move(clock));
}

Channel::RelayAcknowledgedChannel(asio::any_io_executor executor, RelayFrameTransport transport, Pacing pacing,
                                  runtime::Clock clock)
    : executor_(std::move(executor)),
      transport_(std::move(transport)),
      attempt_(UUID::random()),
      pacing_(pacing),
      clock_(std::move(clock)) {
    const auto rates = relayPacingRates(pacing_);
    State initial;
    initial.metrics.protocolVersion = 3;
    initial.metrics.windowChunks = static_cast<std::int64_t>(relay_frame::windowChunks);
    initial.metrics.sendBytesPerSecond = rates.bytesPerSecond;
    initial.metrics.sendMessagesPerSecond = rates.messagesPerSecond;
    initial.lastReport = initial.nextSend = clock_.now();
    state_ = std::make_unique<runtime::LockedState<State>>(std::move(initial));
}

Channel::~RelayAcknowledgedChannel() { close(); }

void Channel::start() {
    const bool starting = state_->withLock([](State& state) {
        if (state.closed || state.started) return false;
        state.started = true;
        return true;
    });
    if (!starting) return;
    // Reported before the receive loop exists, so no `changed` report can come first; it also sets
    // lastReport, which holds back the first `changed` for the spacing.
    report(Outcome::started);
    auto job = runtime::spawn(executor_, receiveLoop(weak_from_this(), transport_.receiveFrame));
    auto watchdog = runtime::spawn(executor_, watch(weak_from_this(), clock_));
    // The tasks are spawned outside the lock, so close may run before their handles are stored and
    // find nothing to cancel. In that case they are cancelled here.
    const bool closedMeanwhile = state_->withLock([&](State& state) {
        if (state.closed) return true;
        state.job = job;
        state.watchdog = watchdog;
        return false;
    });
    if (closedMeanwhile) {
        job.cancel();
        watchdog.cancel();
    }
}

asio::awaitable<Bytes> Channel::read() {
    auto self = shared_from_this();
    // Claimed outside the try block: a refused second read must not reach the catch, where release
    // would clear the flag that the first read still holds.
    claim(&State::reading);
    try {
        // The owed slot is freed before the acknowledgement leaves. With 15 chunks queued and one
        // owed, the peer may answer at once with another chunk, which handle accepts only if the
        // count has already dropped to 15.
        auto owed = state_->withLock([](State& state) {
            auto taken = std::exchange(state.owed, std::nullopt);
            if (taken) state.metrics.bufferedBytes -= static_cast<std::int64_t>(taken->bytes);
            return taken;
        });
        if (owed) {
            auto acknowledgement = transport_.sendFrame(relay_frame::acknowledgementFrame(owed->tag));
            co_await std::move(acknowledgement);
        }
        Bytes payload = co_await awaitChunk();
        release(&State::reading);
        co_return payload;
    } catch (...) {
        release(&State::reading);
        close();
        throw;
    }
}

asio::awaitable<Bytes> Channel::awaitChunk() {
    std::optional<Bytes> ready;
    std::optional<runtime::Completion<Bytes>> waiter;
    // Checking the queue and registering the waiter under one lock leaves no gap in which handle
    // could queue a chunk without waking this reader.
    const bool closed = state_->withLock([&](State& state) {
        if (state.closed) return true;
        if (!state.received.empty()) {
            Chunk chunk = std::move(state.received.front());
            state.received.pop_front();
            state.owed = OwedAcknowledgement{chunk.bytes.size(), chunk.tag};
            ready = std::move(chunk.bytes);
        } else {
            waiter.emplace();
            state.reader = waiter;
        }
        return false;
    });
    if (closed) fail(PairingError::unavailable);
    if (ready) co_return std::move(*ready);
    Bytes delivered = co_await waiter->wait();
    co_return delivered;
}

asio::awaitable<void> Channel::write(Bytes data) {
    auto self = shared_from_this();
    claim(&State::writing, !data.empty() && data.size() <= relay_frame::maximumPayloadBytes);
    try {
        // Credit comes before pacing, so time spent waiting for an acknowledgement does not use up
        // a pacing slot. The credit holds until registerPending, because the writing flag keeps
        // other writers out and acknowledgements only shrink the queue.
        co_await waitForCredit(false);
        co_await pace(data.size());
        co_await runtime::throwIfCancelled();
        // Queued before sending, since the acknowledgement can arrive while the send is still in
        // progress; handle would otherwise find no pending chunk, refuse the frame and so bring
        // the channel down.
        registerPending(data.size());
        auto sending = transport_.sendFrame(dataFrame(data));
        co_await std::move(sending);
        release(&State::writing);
        co_await runtime::throwIfCancelled();
    } catch (...) {
        release(&State::writing);
        close();
        throw;
    }
}

asio::awaitable<void> Channel::finishWrites() {
    auto self = shared_from_this();
    claim(&State::writing);
    try {
        // Any acknowledgement resumes the credit waiter, not just the last one, so the loop checks
        // again: three pending chunks can take three waits, each with a fresh stall timer. Since
        // close zeroes the counter, leaving the loop does not prove delivery, and closed is
        // checked below.
        auto outstanding = [this] {
            return state_->withLock([](const State& state) { return state.metrics.outstandingBytes >= 1; });
        };
        while (outstanding()) co_await waitForCredit(true);
        co_await runtime::throwIfCancelled();
        if (state_->withLock([](const State& state) { return state.closed; })) fail(PairingError::unavailable);
        release(&State::writing);
    } catch (...) {
        release(&State::writing);
        close();
        throw;
    }
}

void Channel::claim(bool State::*busy, bool wellFormed) {
    const bool refused = state_->withLock([&](State& state) {
        if (state.closed || state.*busy || !wellFormed) return true;
        state.*busy = true;
        return false;
    });
    if (!refused) return;
    close();
    fail(PairingError::denied);
}

void Channel::release(bool State::*busy) {
    state_->withLock([&](State& state) { state.*busy = false; });
}

// With drain the limit is 1, so only an empty queue grants; otherwise 15 pending chunks grant and
// 16 wait. The first check spares a timer when credit is at hand. A closed channel falls through
// to the second check, which turns it into a failure.
asio::awaitable<void> Channel::waitForCredit(bool drain) {
    const std::size_t limit = drain ? 1 : relay_frame::windowChunks;
    auto granted = [limit](const State& state) { return state.pending.size() < limit; };
    if (state_->withLock([&](const State& state) { return !state.closed && granted(state); })) co_return;

    auto stall = runtime::spawn(executor_, stallTimer(weak_from_this(), clock_));
    std::optional<runtime::Completion<void>> waiter;
    // Checked again because acknowledgements may have arrived since the first look; if they
    // emptied the queue, nothing would be left to resume a waiter registered now.
    const bool closed = state_->withLock([&](State& state) {
        if (state.closed) return true;
        if (!granted(state)) {
            ++state.metrics.creditWaits;
            waiter.emplace();
            state.credit = waiter;
        }
        return false;
    });
    try {
        if (closed) fail(PairingError::unavailable);
        if (waiter) co_await waiter->wait();
    } catch (...) {
        stall.cancel();
        throw;
    }
    // A timer left running would close a working channel 15 seconds after the wait began.
    stall.cancel();
}

// Reserves a slot by moving nextSend, then sleeps until the slot begins. At the controller rates a
// 50,000-byte chunk claims 50 ms: the first leaves at once, and a second offered 10 ms later
// sleeps 40 ms. Taking the later of nextSend and now means idle time is not saved up for a burst.
asio::awaitable<void> Channel::pace(std::size_t bytes) {
    const auto now = clock_.now();
    const auto interval = relayPacingInterval(relayPacingRates(pacing_), bytes);
    const auto start = state_->withLock([&](State& state) {
        const auto start = std::max(state.nextSend, now);
        state.nextSend = start + std::chrono::duration_cast<ContinuousClock::duration>(interval);
        return start;
    });
    if (start <= now) co_return;
    co_await clock_.sleep(start - now);
    const auto slept = clampedMicroseconds(clock_.now() - now);
    state_->withLock([&](State& state) { state.metrics.pacingMicroseconds += slept; });
}

void Channel::registerPending(std::size_t bytes) {
    const auto now = clock_.now();
    const bool closed = state_->withLock([&](State& state) {
        if (state.closed) return true;
        const auto size = static_cast<std::int64_t>(bytes);
        state.pending.push_back(Pending{bytes, now});
        auto& metrics = state.metrics;
        metrics.sentBytes += size;
        ++metrics.sentChunks;
        metrics.largestChunk = std::max(metrics.largestChunk, size);
        metrics.outstandingBytes += size;
        metrics.peakOutstandingBytes = std::max(metrics.peakOutstandingBytes, metrics.outstandingBytes);
        metrics.peakOutstandingChunks =
            std::max(metrics.peakOutstandingChunks, static_cast<std::int64_t>(state.pending.size()));
        return false;
    });
    if (closed) fail(PairingError::unavailable);
}

bool Channel::handle(const Bytes& frame) {
    if (frame.empty() || frame.size() > relay_frame::maximumDeliveredFrameBytes) return false;
    if (frame[0] == relay_frame::acknowledgementType) {
        if (frame.size() != relay_frame::acknowledgementBytes) return false;
        const auto now = clock_.now();
        std::optional<runtime::Completion<void>> waiter;
        const bool accepted = state_->withLock([&](State& state) {
            if (state.closed || state.pending.empty()) return false;
            const Pending oldest = state.pending.front();
            state.pending.pop_front();
            auto& metrics = state.metrics;
            metrics.outstandingBytes -= static_cast<std::int64_t>(oldest.bytes);
            ++metrics.acknowledgedChunks;
            const auto elapsed = clampedMicroseconds(now - oldest.sent);
            metrics.acknowledgementMicroseconds += elapsed;
            metrics.maximumAcknowledgementMicroseconds = std::max(metrics.maximumAcknowledgementMicroseconds, elapsed);
            waiter = std::exchange(state.credit, std::nullopt);
            return true;
        });
        if (waiter) waiter->resume();
        return accepted;
    }
    // The shortest accepted data frame holds the type byte, one payload byte and the tag, so an
    // empty chunk is refused.
    if (frame[0] != relay_frame::dataType || frame.size() < 2 + relay_frame::tagBytes) return false;
    Chunk chunk{Bytes(frame.begin() + 1, frame.end() - relay_frame::tagBytes), {}};
    std::copy(frame.end() - relay_frame::tagBytes, frame.end(), chunk.tag.begin());
    std::optional<runtime::Completion<Bytes>> reader;
    const bool accepted = state_->withLock([&](State& state) {
        // The owed chunk occupies a window slot too: 15 queued and one owed make 16, and a further
        // chunk is refused.
        const auto held = state.received.size() + (state.owed ? 1 : 0);
        if (state.closed || held >= relay_frame::windowChunks) return false;
        const auto size = static_cast<std::int64_t>(chunk.bytes.size());
        auto& metrics = state.metrics;
        metrics.receivedBytes += size;
        metrics.bufferedBytes += size;
        ++metrics.receivedChunks;
        metrics.peakBufferedBytes = std::max(metrics.peakBufferedBytes, metrics.bufferedBytes);
        // A registered reader implies an empty queue and nothing owed, so handing the chunk
        // straight over keeps the order and overwrites no owed tag.
        reader = std::exchange(state.reader, std::nullopt);
        if (reader)
            state.owed = OwedAcknowledgement{chunk.bytes.size(), chunk.tag};
        else
            state.received.push_back(std::move(chunk));
        return true;
    });
    if (reader) reader->resume(std::move(chunk.bytes));
    return accepted;
}

void Channel::close() {
    struct Taken {
        std::optional<runtime::Completion<Bytes>> reader;
        std::optional<runtime::Completion<void>> credit;
        runtime::Task<void> job;
        runtime::Task<void> watchdog;
    };
    // The first caller takes the waiters and task handles under the lock and acts on them after
    // it, so later calls return early and no waiter is failed twice. Clearing owed also keeps a
    // read already under way from subtracting its size from the zeroed bufferedBytes.
    auto taken = state_->withLock([](State& state) -> std::optional<Taken> {
        if (state.closed) return std::nullopt;
        state.closed = true;
        state.received.clear();
        state.owed.reset();
        state.pending.clear();
        state.metrics.outstandingBytes = 0;
        state.metrics.bufferedBytes = 0;
        return Taken{std::exchange(state.reader, std::nullopt), std::exchange(state.credit, std::nullopt),
                     std::exchange(state.job, {}), std::exchange(state.watchdog, {})};
    });
    if (!taken) return;
    transport_.closeTransport();
    taken->job.cancel();
    taken->watchdog.cancel();
    const auto unavailable = std::make_exception_ptr(PairingFailure(PairingError::unavailable));
    if (taken->reader) taken->reader->fail(unavailable);
    if (taken->credit) taken->credit->fail(unavailable);
    report(Outcome::cancelled);
}

RelayTransportMetrics Channel::metrics() const {
    return state_->withLock([](const State& state) { return state.metrics; });
}

void Channel::report(Outcome outcome) {
    const auto now = clock_.now();
    auto copy = state_->withLock([&](State& state) -> std::optional<RelayTransportMetrics> {
        if (outcome == Outcome::changed && now - state.lastReport < RelayChannelTimings::reportSpacing)
            return std::nullopt;
        state.lastReport = now;
        return state.metrics;
    });
    if (!copy) return;
    AccessDiagnosticEvent::Details details;
    details.relayMetrics = std::move(*copy);
    AccessDiagnostics::record(AccessDiagnosticEvent::make(attempt_, AccessDiagnosticEvent::Stage::relayStream,
                                                          outcome, nullptr, std::move(details)));
}

// Takes its own copy of receiveFrame and locks the weak reference only after the receive ends, so
// waiting neither keeps the channel alive nor touches a destroyed one.
asio::awaitable<void> Channel::receiveLoop(std::weak_ptr<Channel> weak,
                                           std::function<asio::awaitable<Bytes>()> receiveFrame) {
    for (;;) {
        std::optional<Bytes> frame;
        try {
            frame = co_await receiveFrame();
        } catch (...) {
            // A broken transport, a text message or this loop's cancellation.
        }
        auto self = weak.lock();
        if (!self) co_return;
        if (!frame || !self->handle(*frame)) {
            self->close();
            co_return;
        }
        self->report(Outcome::changed);
    }
}

asio::awaitable<void> Channel::watch(std::weak_ptr<Channel> weak, runtime::Clock clock) {
    for (;;) {
        bool slept = true;
        try {
            co_await clock.sleep(RelayChannelTimings::watchdogInterval);
        } catch (...) {
            slept = false;
        }
        auto self = slept ? weak.lock() : nullptr;
        if (!self) co_return;
        const auto now = clock.now();
        // Sent times follow the queue order, so the front is the oldest. With a look each second,
        // a chunk that reaches 15 s is noticed up to about a second later.
        const bool stale = self->state_->withLock([&](const State& state) {
            return !state.pending.empty() &&
                   now - state.pending.front().sent >= RelayChannelTimings::maximumAcknowledgementAge;
        });
        if (stale) {
            self->close();
            co_return;
        }
    }
}

// Closing fails the waiter in waitForCredit, which is how a stall surfaces as an error. The timer
// does not look at the pending queue, so it has to be cancelled once the wait ends.
asio::awaitable<void> Channel::stallTimer(std::weak_ptr<Channel> weak, runtime::Clock clock) {
    co_await clock.sleep(RelayChannelTimings::maximumAcknowledgementAge);
    if (auto self = weak.lock()) self->close();
}

}  // namespace vantely
