#pragma once

// A relay channel over scripted frame operations on a virtual clock: the test
// delivers the relay's frames, sees every frame the channel sent and counts
// how often the transport was closed.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Relay/RelayAcknowledgedChannel.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"

namespace vantely::testing {

/// The window in chunks, signed as the channel's counters count.
inline constexpr std::int64_t channelWindow = static_cast<std::int64_t>(relay_frame::windowChunks);

/// A delivered data frame: the type, `payloadBytes` bytes and a tag of `tagByte`s.
inline Bytes deliveredData(std::size_t payloadBytes, std::uint8_t tagByte = 0xA5) {
    Bytes frame{relay_frame::dataType};
    for (std::size_t index = 0; index < payloadBytes; ++index) frame.push_back(static_cast<std::uint8_t>(index));
    frame.insert(frame.end(), relay_frame::tagBytes, tagByte);
    return frame;
}

/// An acknowledgement frame of `length` bytes whose body is `fill`.
inline Bytes deliveredAcknowledgement(std::size_t length = relay_frame::acknowledgementBytes,
                                      std::uint8_t fill = 0x5A) {
    Bytes frame(length, fill);
    frame[0] = relay_frame::acknowledgementType;
    return frame;
}

/// The frame operations of one channel, driven by the test.
class ScriptedRelay {
public:
    RelayFrameTransport transport() {
        auto self = shared_;
        return RelayFrameTransport{
            [self]() -> runtime::asio::awaitable<Bytes> {
                ++self->receives;
                auto frame = co_await self->delivered.next();
                if (!frame) throw std::runtime_error("the scripted relay ended");
                co_return std::move(*frame);
            },
            [self](Bytes frame) -> runtime::asio::awaitable<void> {
                std::lock_guard lock(self->mutex);
                self->sent.push_back(std::move(frame));
                co_return;
            },
            [self] { ++self->closes; },
        };
    }

    void deliver(Bytes frame) { shared_->delivered.yield(std::move(frame)); }
    /// Ends the transport's receiving, as a dropped connection does.
    void breakReceiving() { shared_->delivered.finish(); }

    std::vector<Bytes> sent() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->sent;
    }
    std::size_t sentCount() const { return sent().size(); }
    int closes() const { return shared_->closes.load(); }
    /// How often the channel asked for a frame: it asks for the next one
    /// only when it is done with the last.
    int receives() const { return shared_->receives.load(); }

private:
    struct Shared {
        runtime::AsyncStream<Bytes> delivered;
        std::mutex mutex;
        std::vector<Bytes> sent;
        std::atomic<int> closes{0};
        std::atomic<int> receives{0};
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

class ScriptedChannelTest : public ::testing::Test {
protected:
    using Channel = RelayAcknowledgedChannel;
    using Outcome = AccessDiagnosticEvent::Outcome;

    std::shared_ptr<Channel> makeChannel(Channel::Pacing pacing = Channel::Pacing::loopbackThroughputProbe) {
        return Channel::create(loop.executor(), relay.transport(), pacing, virtualClock.clock());
    }

    runtime::Task<Bytes> spawnRead() { return runtime::spawn(loop.executor(), channel->read()); }
    runtime::Task<void> spawnWrite(std::size_t bytes) {
        return runtime::spawn(loop.executor(), channel->write(Bytes(bytes, 0x42)));
    }
    runtime::Task<void> spawnFinish() { return runtime::spawn(loop.executor(), channel->finishWrites()); }

    /// A read that waits for a chunk: one chunk is read first, so the read
    /// under way shows itself by acknowledging it.
    runtime::Task<Bytes> spawnWaitingRead() {
        const auto sentBefore = relay.sentCount();
        relay.deliver(deliveredData(1));
        loop.wait(spawnRead());
        auto reading = spawnRead();
        runtime::testing::waitUntil([&] { return relay.sentCount() == sentBefore + 1; }, "an acknowledgement");
        return reading;
    }

    /// Runs the task to its end, moving the clock over the pacing sleeps it
    /// meets (never as far as the second-long timers).
    template <class T>
    T finishPaced(const runtime::Task<T>& task) {
        runtime::testing::waitUntil(
            [&] {
                if (task.isFinished()) return true;
                auto next = virtualClock.nextDeadline();
                if (next && *next - virtualClock.now() < std::chrono::milliseconds(100))
                    virtualClock.advance(*next - virtualClock.now());
                return false;
            },
            "a paced write");
        return loop.wait(task);
    }

    void write(std::size_t bytes) { finishPaced(spawnWrite(bytes)); }

    /// The error case the task failed with.
    template <class T>
    std::optional<PairingError> pairingFailureOf(const runtime::Task<T>& task) {
        try {
            loop.wait(task);
        } catch (const PairingFailure& failure) {
            return failure.code();
        } catch (...) {
            ADD_FAILURE() << "another failure than a PairingError";
        }
        return std::nullopt;
    }

    void awaitClosed() {
        runtime::testing::waitUntil([&] { return relay.closes() > 0; }, "the channel closed");
    }

    std::vector<Outcome> reportedOutcomes() const {
        std::vector<Outcome> outcomes;
        for (const auto& event : recorded.events()) {
            EXPECT_EQ(event.stage, AccessDiagnosticEvent::Stage::relayStream);
            EXPECT_EQ(event.attempt, channel->attempt());
            outcomes.push_back(event.outcome);
        }
        return outcomes;
    }

    RecordedEvents recorded;
    runtime::VirtualClock virtualClock;
    runtime::testing::TestLoop loop;
    ScriptedRelay relay;
    std::shared_ptr<Channel> channel = makeChannel();
};

}  // namespace vantely::testing
