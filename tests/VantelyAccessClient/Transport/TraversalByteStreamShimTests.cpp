/*
 * Moves 8 MiB from a sender to a receiver in simulated steps of 1 ms. In each step the sender
 * takes in pattern bytes and pushes sealed packets into one medium; the receiver opens some of
 * them, hands out ordered chunks and answers through a second medium. Content is checked as it
 * comes out, and the bounds on window and reordering are checked after each step. One seed drives
 * the write sizes, batch sizes and both media, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <random>

#include "VantelyAccessClient/Transport/TraversalAuthentication.hpp"
#include "VantelyAccessClient/Transport/TraversalByteStreamState.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"

// Two stream states joined by a deterministic medium that drops, reorders and
// duplicates packets. The stream never retransmits on its own, so whenever the
// medium runs dry before the transfer is done, both ends restart the carrier
// (as the session does after re-attaching a carrier).

namespace vantely {
namespace {

using namespace std::chrono_literals;
using State = TraversalByteStreamState;
using Carrier = TraversalCarrier;

constexpr Carrier carrier = Carrier::tcp;

/// A lossy, reordering, duplicating medium, the same for the same seed.
class Shim {
public:
    explicit Shim(std::uint64_t seed) : random_(seed) {}

    // Rolls 0 to 7 drop the packet, 8 to 15 queue it twice and the rest queue it once. Each copy
    // draws its own place, so duplicates need not be neighbours.
    void push(Bytes packet) {
        std::uint64_t roll = random_() % 100;
        if (roll < 8) return;  // dropped
        if (roll < 16) insert(packet);  // duplicated
        insert(std::move(packet));
    }
    std::optional<Bytes> pop() {
        if (queue_.empty()) return std::nullopt;
        Bytes packet = std::move(queue_.front());
        queue_.pop_front();
        return packet;
    }
    bool empty() const { return queue_.empty(); }

private:
    /// Lands among the last few packets: later ones may overtake it.
    void insert(Bytes packet) {
        // Steps back 0 to 3 places from the tail but never past the front: with two packets
        // queued, a draw of 3 becomes 2 and the new packet goes first.
        std::size_t back = std::min<std::size_t>(queue_.size(), random_() % 4);
        queue_.insert(queue_.end() - static_cast<std::ptrdiff_t>(back), std::move(packet));
    }

    std::mt19937_64 random_;
    std::deque<Bytes> queue_;
};

// One side of the transfer. The generation it registers when taking over the sender is the one it
// passes with each request for a packet, so the two must stay the same.
struct End {
    End(TraversalAuthentication keys, State::Instant now) : keys(std::move(keys)), state(now) {
        generation = UUID::random();
        state.select(carrier, false);
        state.takeOverSender(carrier, generation, makeTraversalWakeup(), now);
    }

    /// Builds every packet the carrier has to send now and sends it into `shim`.
    bool transmit(Shim& shim, State::Instant now) {
        bool sent = false;
        while (auto packet = state.nextPacket(carrier, generation, now, false)) {
            shim.push(keys.seal(packet->type, packet->payload));
            sent = true;
        }
        return sent;
    }

    void receive(Shim& shim, State::Instant now, std::size_t count) {
        // Takes at most `count` packets and leaves the rest queued, which keeps enough of them in
        // the medium for reordering to happen.
        for (std::size_t i = 0; i < count; ++i) {
            auto packet = shim.pop();
            if (!packet) return;
            auto opened = keys.openView(*packet, traversal_segment::maximumPacketLength);
            ASSERT_TRUE(opened);
            TraversalStreamHandoff handoff;
            state.apply(decodeStreamSegment(opened->type, opened->payload), now, false, handoff);
        }
    }

    TraversalAuthentication keys;
    State state;
    UUID generation;
};

// Derives the expected byte from its absolute offset, so lost, repeated or shifted data shows up
// without a stored copy. Offset 0 gives 0 and offset 1 gives 187.
std::uint8_t patternByte(std::uint64_t offset) { return std::uint8_t((offset * 2654435761u) >> 13); }

class TraversalByteStreamShim : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(TraversalByteStreamShim, DeliversExactlyOnceInOrderWithinTheWindow) {
    constexpr std::uint64_t total = 8 << 20;
    std::mt19937_64 random(GetParam());
    State::Instant now{};
    auto [hostKeys, controllerKeys] = testing::traversalKeyPair();
    End sender(hostKeys, now), receiver(controllerKeys, now);
    Shim forward(GetParam() * 2 + 1), backward(GetParam() * 2 + 2);
    std::uint64_t written = 0, verified = 0, restarts = 0;

    // Arrival alone does not end the loop: the sender must also learn of it. The cap of 200000
    // steps, 200 s of simulated time, turns a stuck transfer into a failure instead of an endless
    // loop.
    for (int step = 0; step < 200000 && (verified < total || sender.state.acknowledged < total); ++step) {
        now += 1ms;
        while (written < total) {
            std::size_t length = std::min<std::uint64_t>(1 + random() % 20000, total - written);
            // A refused length is dropped before any byte is produced, and the next step draws a
            // new one, so `written` counts just what the stream took.
            if (!sender.state.admits(length)) break;
            Bytes bytes(length);
            for (std::size_t i = 0; i < length; ++i) bytes[i] = patternByte(written + i);
            sender.state.appendOutgoing(std::move(bytes));
            written += length;
        }
        bool sent = sender.transmit(forward, now);
        receiver.receive(forward, now, 1 + random() % 48);
        while (auto chunk = receiver.state.takeReady()) {
            ASSERT_TRUE(!chunk->empty() && chunk->size() <= traversal_segment::maximumData);
            for (std::size_t i = 0; i < chunk->size(); ++i)
                ASSERT_EQ((*chunk)[i], patternByte(verified + i)) << "at offset " << verified + i;
            verified += chunk->size();
        }
        sent = receiver.transmit(backward, now) || sent;
        sender.receive(backward, now, 1 + random() % 48);

        auto limit = sender.state.flow.limit();
        ASSERT_GE(limit, TraversalFlowControl::smallestLimit);
        ASSERT_LE(limit, TraversalFlowControl::largestLimit);
        // Compared with the largest window, not the current limit, since the limit can shrink
        // while bytes sent under a wider one are still unacknowledged.
        ASSERT_LE(sender.state.next - sender.state.acknowledged, std::uint64_t(TraversalFlowControl::largestLimit));
        ASSERT_LE(receiver.state.unordered.size(), State::maximumUnorderedPieces);
        ASSERT_LE(receiver.state.sentThrough, receiver.state.next);

        // Neither end sent anything and no packet is under way, so further steps would bring no
        // new input. Both ends restart, as either data or an acknowledgement may have been lost.
        if (!sent && forward.empty() && backward.empty()) {
            sender.state.restart(carrier);
            receiver.state.restart(carrier);
            ++restarts;
        }
    }
    EXPECT_EQ(verified, total);
    EXPECT_EQ(receiver.state.received, total);
    EXPECT_EQ(sender.state.acknowledged, total);
    EXPECT_TRUE(sender.state.pending.empty());
    // Without a restart the run would not have exercised recovery from loss, so a transfer that
    // got through without one counts as a failure.
    EXPECT_GT(restarts, 0u);
}

INSTANTIATE_TEST_SUITE_P(Seeds, TraversalByteStreamShim, ::testing::Values(1, 2, 3, 42));

}  // namespace
}  // namespace vantely
