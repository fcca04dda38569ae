// The relay writer: its order of priority, bundles that fit what the peer
// reads, the byte stream's packet acknowledged once sent, the short pause
// that lets a burst leave in one pass, and a failed send that loses only
// the relay it was sent on.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Traversal/TraversalPacketBundle.hpp"
#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "VantelyAccessClient/Traversal/TraversalTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionRelayTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionStateTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using runtime::testing::waitUntil;
using testing::MemoryRelayPair;
using testing::RelaySessionUnderTest;
using testing::stateOf;

/// A session whose writer runs on a virtual clock, so its pause is seen and ended by the test.
struct WriterUnderTest {
    // Declared before `under` because the session's environment takes its clock from here while
    // the members are built. Destruction runs the other way round, so the session is closed while
    // the clock still exists.
    runtime::VirtualClock time;
    RelaySessionUnderTest under{RelayRole::host, testing::loopbackTraversalConfiguration(),
                                TraversalSession::Environment{traversalExecutor(), time.clock()}};

    // The returned task can be dropped: `runLoop` registers a closer that cancels it, and the
    // destructor of `under` closes the session.
    WriterUnderTest() { under.runLoop(&TraversalSession::runRelayWriter); }

    /// Stores items as producers do and signals the writer once.
    template <class Store>
    void store(Store body) {
        // The items and the signal go in within one turn on the strand, where the writer runs too,
        // so it finds either nothing or the whole set.
        under.onStrand([body = std::move(body)](TraversalSession& session) mutable {
            body(session);
            stateOf(session).signals.signal();
        });
    }
    /// Ends the writer's pause once it has begun.
    void endPause() {
        // The sleeper must be registered before time moves. An advance made earlier would not
        // count towards the pause, and with no one else moving the clock the writer would sleep
        // on.
        waitUntil([&] { return time.sleeperCount() == 1; }, "the writer pausing");
        time.advance(TraversalTimings::relayWriterPause);
    }
    std::vector<Bytes> sent() const { return under.relay.sent(MemoryRelayPair::first); }
    void waitForSent(std::size_t count) const {
        // Returns once at least `count` messages are out, so callers compare the whole list
        // afterwards to notice a surplus one.
        waitUntil([&] { return sent().size() >= count; }, "the messages sent");
    }
};

TEST(TraversalSessionRelayWriter, SendsTheNoticesBeforeTheQUICDatagramsAfterPausingForTheBurst) {
    WriterUnderTest writer;
    std::vector<Bytes> datagrams{Bytes(20, 1), Bytes(30, 2)};
    // Stored in the reverse of the expected order, datagrams first and the failure notice last, so
    // the result can only come from the writer's own priority.
    writer.store([datagrams](TraversalSession& session) {
        auto& state = stateOf(session);
        state.relayPackets.assign(datagrams.begin(), datagrams.end());
        state.candidateUpdate = Bytes{'c'};
        state.predictionMessage = Bytes{'p'};
        state.directFailureNotice = Bytes{'n'};
    });
    waitUntil([&] { return writer.time.sleeperCount() == 1; }, "the writer pausing");
    EXPECT_TRUE(writer.sent().empty()) << "nothing leaves during the pause";
    // The virtual clock stands still until `endPause`, so this store falls inside the pause
    // already begun. It replaces 'c' with 'C' before the writer takes its items.
    writer.store([](TraversalSession& session) { stateOf(session).candidateUpdate = Bytes{'C'}; });
    writer.endPause();
    writer.waitForSent(4);
    // Two datagrams but one message: with the three notices that makes the four messages waited
    // for above.
    std::vector<Bytes> expected{Bytes{'n'}, Bytes{'p'}, Bytes{'C'}, encodePacketBundle(datagrams)};
    EXPECT_EQ(writer.sent(), expected) << "a newer candidate update replaces the one not yet sent";
}

TEST(TraversalSessionRelayWriter, BundlesAsManyQUICDatagramsAsTheBundleHoldsAndGoesOnWithoutANewSignal) {
    struct Case {
        const char* label;
        std::size_t count;
        std::size_t length;
        std::vector<std::size_t> bundles;
    };
    // The first case is bounded by bytes: 54 packets carry 64800, and a 55th would make 66000,
    // above 65536; 300 is 5 * 54 + 30. The second is bounded by count: 128 packets carry just 1280
    // bytes, and 72 are left over.
    const Case cases[] = {
        {"300 of 1200 bytes: 54 fill 65536 bytes", 300, 1200, {54, 54, 54, 54, 54, 30}},
        {"200 of 10 bytes: 128 at most", 200, 10, {128, 72}},
    };
    for (const auto& c : cases) {
        WriterUnderTest writer;
        // Each packet is filled with its index modulo 256, so neighbours differ and a lost or
        // reordered packet shows up when the bundles are decoded.
        writer.store([&c](TraversalSession& session) {
            for (std::size_t i = 0; i < c.count; ++i)
                stateOf(session).relayPackets.push_back(Bytes(c.length, std::uint8_t(i)));
        });
        // The only pause the test ends for all the bundles. If the writer paused again or needed
        // another signal between two of them, the wait for the remaining messages would not be
        // met.
        writer.endPause();
        writer.waitForSent(c.bundles.size());
        std::vector<std::size_t> bundles;
        // Runs on across the messages, so the order is checked over the bundle boundaries as well
        // as within each bundle.
        std::size_t next = 0;
        for (const Bytes& message : writer.sent()) {
            std::vector<Bytes> packets = decodePacketBundle(message);
            bundles.push_back(packets.size());
            for (const Bytes& packet : packets) EXPECT_EQ(packet, Bytes(c.length, std::uint8_t(next++))) << c.label;
        }
        EXPECT_EQ(bundles, c.bundles) << c.label;
        // The counter is in datagrams, not in messages: 300 for the first case, although only 6
        // bundles left.
        auto [waiting, counted] = writer.under.onStrand([](TraversalSession& session) {
            return std::pair{stateOf(session).relayPackets.size(), stateOf(session).metrics.relayPacketsSent};
        });
        EXPECT_EQ(waiting, 0u) << c.label;
        EXPECT_EQ(counted, std::int64_t(c.count)) << c.label;
    }
}

TEST(TraversalSessionRelayWriter, SendsTheByteStreamPacketAtOnceAndAcknowledgesItOnceSent) {
    WriterUnderTest writer;
    const Bytes first(40, 0xa1);
    const Bytes second(50, 0xb2);
    auto mailbox = testing::handleOf(writer.under, &TraversalSession::State::reliableRelay);
    // The second packet is written only after the first write has completed, so the two leave as
    // separate messages. The clock is never advanced here: a writer that paused first would leave
    // the write waiting.
    for (const Bytes* packet : {&first, &second}) {
        // No pause: the writer goes at once when the byte stream waits.
        auto written = runtime::spawn(traversalExecutor(), mailbox->write(*packet));
        testing::awaitOn(traversalExecutor(), written.value());
        EXPECT_FALSE(mailbox->hasPendingBytes());
    }
    EXPECT_EQ(writer.sent(), (std::vector<Bytes>{first, second}));
    EXPECT_EQ(writer.time.sleeperCount(), 0u);
}

/// A relay whose send waits until the test fails it.
class RelayWithHeldSend {
public:
    OpaqueRelayStream end() const {
        auto shared = shared_;
        return {
            .receive = []() -> runtime::asio::awaitable<std::optional<Bytes>> { co_return std::nullopt; },
            .send = [shared](Bytes) -> runtime::asio::awaitable<void> {
                // Each send gets its own gate, and `held` keeps a copy through which the test can
                // fail it. The wait is outside the lock, because `failSend` needs the same mutex
                // to end it.
                runtime::Completion<> gate;
                {
                    std::lock_guard lock(shared->mutex);
                    shared->held = gate;
                }
                co_await gate.wait();
            },
            .close = [shared] {
                std::lock_guard lock(shared->mutex);
                shared->closed = true;
            },
            .finishWrites = []() -> runtime::asio::awaitable<void> { co_return; },
        };
    }
    bool isHolding() const {
        std::lock_guard lock(shared_->mutex);
        // Stays true after the send has failed, since `held` is not reset; it tells that a send
        // has begun, not that one is still waiting.
        return shared_->held.has_value();
    }
    bool isClosed() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->closed;
    }
    void failSend() const {
        std::lock_guard lock(shared_->mutex);
        // Requires a send to have begun, as `held` is empty before that; the test waits for
        // `isHolding` first.
        shared_->held->fail(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)));
    }

private:
    struct Shared {
        std::mutex mutex;
        std::optional<runtime::Completion<>> held;
        bool closed = false;
    };
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

TEST(TraversalSessionRelayWriter, AFailedSendLosesTheRelayItWasSentOnAndNoOther) {
    struct Case {
        const char* label;
        bool replacedDuringTheSend;
    };
    const Case cases[] = {
        {"the relay of epoch 3 fails while current", false},
        {"the relay of epoch 3 fails after epoch 4 replaced it", true},
    };
    for (const auto& c : cases) {
        WriterUnderTest writer;
        RelayWithHeldSend epoch3;
        // The wire, its epoch and the item change in one turn on the strand, so the writer cannot
        // send '3' on the relay the session was built with.
        writer.store([wire = epoch3.end()](TraversalSession& session) {
            auto& state = stateOf(session);
            state.wire = wire;
            state.relayEpoch = 3;
            state.candidateUpdate = Bytes{'3'};
        });
        writer.endPause();
        waitUntil([&] { return epoch3.isHolding(); }, "the send on epoch 3");
        if (c.replacedDuringTheSend) {
            // The send on epoch 3 is still held while this runs, so its failure arrives when the
            // session's current epoch is already 4. The successor is the in-memory relay, whose
            // messages `sent` reads.
            writer.under.onStrand([wire = writer.under.relay.end(MemoryRelayPair::first)](TraversalSession& session) {
                stateOf(session).wire = wire;
                stateOf(session).relayEpoch = 4;
            });
        }
        epoch3.failSend();
        if (!c.replacedDuringTheSend) {
            // Lost for its epoch; with no other carrier this session ends.
            waitUntil([&] { return epoch3.isClosed(); }, "the relay of epoch 3 lost");
            EXPECT_FALSE(writer.under.onStrand([](TraversalSession& session) {
                return session.snapshot().relayAvailable;
            })) << c.label;
            continue;
        }
        // The writer handles the failure before it can send anything else,
        // so once the next item left, the failure was dealt with.
        writer.store([](TraversalSession& session) { stateOf(session).candidateUpdate = Bytes{'4'}; });
        writer.endPause();
        writer.waitForSent(1);
        // The list holds '4' alone, so the item whose send failed is not sent again on the new
        // relay.
        EXPECT_EQ(writer.sent(), std::vector<Bytes>{Bytes{'4'}}) << c.label << ": the successor carries on";
        EXPECT_TRUE(writer.under.onStrand([](TraversalSession& session) { return session.snapshot().relayAvailable; }))
            << c.label;
        EXPECT_FALSE(epoch3.isClosed()) << c.label;
    }
}

TEST(TraversalSessionRelayWriter, ASignalWhoseItemAnEarlierPassTookCostsNoPause) {
    WriterUnderTest writer;
    // A signal with no item stored, which is what remains when an earlier pass has already taken
    // the item.
    writer.under.onStrand([](TraversalSession& s) { stateOf(s).signals.signal(); });
    // The wake-up reaches the writer on the strand before this round trip does.
    writer.under.onStrand([](TraversalSession&) { return 0; });
    EXPECT_EQ(writer.time.sleeperCount(), 0u) << "nothing waits, so there is no burst to gather";
    // A real item afterwards shows that the empty wake-up did not end the loop: the writer pauses
    // for this one and sends it.
    writer.store([](TraversalSession& session) { stateOf(session).candidateUpdate = Bytes{'c'}; });
    writer.endPause();
    writer.waitForSent(1);
}

}  // namespace
}  // namespace vantely
