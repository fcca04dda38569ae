/*
 * Runs the benchmark's host for a test and lets the test body act as the controller. SetUp builds
 * the host from fresh keys and scripted parts and puts a loopback listener into its state; connect
 * dials that listener, waits for the accepted end and has the host serve it in a task. From there
 * the helpers follow the protocol: hello, idle pings, upload, download, finish. TearDown goes the
 * other way, stopping the host first and releasing it only after its serving tasks have ended.
 * What the scripted parts record or answer is guarded by locks, because the host's tasks and the
 * test both use it.
 */
#pragma once

// A benchmark host over scripted neighbours (the sharing service records
// what it is sent, the tunnels' snapshots are set by the test) serving real
// peer TLS connections on loopback, with every deadline on a virtual clock;
// and a scripted controller that speaks the benchmark protocol frame by frame.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"

namespace vantely::testing {

/// What the host told its owner, in order.
class BenchmarkHostEvents {
public:
    // The callback points at this object, so the object must outlive the host that holds it.
    NetworkBenchmarkHost::Event sink() {
        return [this](NetworkBenchmarkHostEvent event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
        };
    }
    // Returns a copy taken under the lock, so a test can go through it while further events
    // arrive.
    std::vector<NetworkBenchmarkHostEvent> all() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<NetworkBenchmarkHostEvent> events_;
};

/// The sharing service as the host sees it: answers every command with
/// `reply` and keeps the commands.
class BenchmarkHostSharing {
public:
    TemporarySharingTransport transport() {
        // Holds the shared state and not this object, so a command that is still running when the
        // object goes has a valid place to write to.
        return {[state = state_](TemporarySharingCommand command) -> runtime::asio::awaitable<TemporarySharingReply> {
            std::lock_guard lock(state->mutex);
            // The command is recorded before the reply is given, so a host that has its answer is
            // already visible in commands().
            state->commands.push_back(std::move(command));
            co_return state->reply;
        }};
    }
    void setReply(TemporarySharingReply reply) {
        std::lock_guard lock(state_->mutex);
        state_->reply = std::move(reply);
    }
    std::vector<TemporarySharingCommand> commands() const {
        std::lock_guard lock(state_->mutex);
        return state_->commands;
    }
    std::size_t withdrawals() const {
        std::size_t count = 0;
        // Works on the copy that commands() returns, so the lock is not held while counting.
        for (const auto& command : commands())
            count += std::holds_alternative<TemporarySharingCommand::Withdraw>(command.value) ? 1 : 0;
        return count;
    }

private:
    struct State {
        std::mutex mutex;
        TemporarySharingReply reply{TemporarySharingReply::Ok{}};
        std::vector<TemporarySharingCommand> commands;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The snapshot the tunnel of every loopback connection reports; none by default.
class BenchmarkHostTunnels {
public:
    NetworkBenchmarkHost::TunnelSnapshot source() {
        // Ignores its argument: the same rule answers for every connection, and with no rule set
        // there is no snapshot. The callback points at this object, which must outlive the host.
        return [this](std::uint16_t) -> runtime::asio::awaitable<std::optional<NetworkBenchmarkSnapshot>> {
            std::lock_guard lock(mutex_);
            co_return rule_ ? rule_() : std::nullopt;
        };
    }
    /// Asked under a lock each time the host asks.
    void set(std::function<std::optional<NetworkBenchmarkSnapshot>()> rule) {
        // The rule is also called with this lock held. It must not call set itself, as a
        // std::mutex cannot be locked twice by one thread.
        std::lock_guard lock(mutex_);
        rule_ = std::move(rule);
    }

private:
    std::mutex mutex_;
    std::function<std::optional<NetworkBenchmarkSnapshot>()> rule_;
};

/// A snapshot as a traversal tunnel reports it.
inline NetworkBenchmarkSnapshot benchmarkHostTunnelSnapshot(std::optional<std::int64_t> udpFamily) {
    NetworkBenchmarkSnapshot snapshot = NetworkBenchmarkSnapshot::ofThisMachine();
    // Present but with default values: this alone marks the snapshot as one that carries traversal
    // metrics.
    snapshot.traversal = TraversalMetrics{};
    snapshot.udpFamily = udpFamily;
    return snapshot;
}

/// The parts of a host whose keys and invitation are fresh, on `clock`.
struct BenchmarkHostKeys {
    crypto::P256PrivateKey hostKey = crypto::P256PrivateKey::generateCompactRepresentable();
    crypto::P256PrivateKey controllerKey = crypto::P256PrivateKey::generateCompactRepresentable();
    // Members are initialised in the order they are declared, so the keys must stay above the
    // identities and the identities above the devices that take their public keys.
    PeerTLSIdentity hostIdentity{hostKey};
    PeerTLSIdentity controllerIdentity{controllerKey};
    PairingDevice hostDevice{UUID::random(), "Network benchmark", PairingDevice::Kind::mac, hostIdentity.publicKey()};
    PairingDevice controller{UUID::random(), "Benchmark controller", PairingDevice::Kind::mac,
                             controllerIdentity.publicKey()};
};

inline RendezvousTransport benchmarkHostUnreachableTransport(TransportTestPolicy policy) {
    RendezvousTransport transport(
        *URL::parse("ws://127.0.0.1:9/v3/relay"), std::nullopt,
        [](SignedPairing<RendezvousRequest>) -> runtime::asio::awaitable<RendezvousResponse::Result> {
            // Every rendezvous request fails with unavailable, so a host in these tests is reached
            // through its loopback listener only. The lambda has no co_return, so the exception
            // leaves the call itself and not the awaited result.
            throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);
        });
    transport.testPolicy = policy;
    return transport;
}

/// One controller connection with its frame reader and writer.
struct BenchmarkHostController {
    std::shared_ptr<PeerTLSConnection> connection;
    std::shared_ptr<BenchmarkReader> reader;
    std::shared_ptr<BenchmarkWriter> writer;
    // The host's serve call for the accepted end of this connection. Once it has ended, the host
    // is done with the connection.
    runtime::Task<void> serving;
};

class BenchmarkHostFixture : public RealPeersFixture {
protected:
    // Added to the virtual time at which the host is made, so the deadline passes only when a test
    // advances the clock by 600 s.
    static constexpr std::chrono::seconds lifetime{600};

    void SetUp() override { makeHost(hostPolicy()); }
    void TearDown() override {
        // Stopping comes first, since it is what leads to the withdrawal awaited next. Exactly one
        // is expected, also when the test body has already stopped the host.
        if (host) host->stop();
        // The withdrawal runs on its own: it must have reached the scripted service before that goes.
        waitUntil([&] { return sharing.withdrawals() == 1; }, "the invitation withdrawn");
        // Both ends are closed before the joins below, so a serve call that is blocked on its
        // connection can end.
        for (auto& controller : controllers_) controller.connection->close();
        handed.closeAll();
        for (auto& controller : controllers_) loop.run(controller.serving.join());
        controllers_.clear();
        // Released after the serving tasks, each of which held its own reference to the host.
        host.reset();
        RealPeersFixture::TearDown();
    }

    /// The owner's test policy the host is made with.
    virtual TransportTestPolicy hostPolicy() const { return {}; }

    // Makes the host and gives it a listener. The sharing, event and tunnel callbacks refer to
    // members of this fixture, which are declared before the host and so outlive it.
    void makeHost(TransportTestPolicy policy) {
        NetworkBenchmarkHost::Parts parts{
            .signer = PairingSigner::local(keys.hostDevice, keys.hostKey),
            .identity = keys.hostIdentity,
            .controller = keys.controller,
            .controllerKey = keys.controllerKey,
            .invitation = {},
            .sharing = sharing.transport(),
            .transport = benchmarkHostUnreachableTransport(policy),
            .event = events.sink(),
            .deadline = virtualClock.now() + lifetime,
            .udpWait = NetworkBenchmarkHost::standardUDPWait,
            .mappingProvider = std::nullopt,
            .clock = virtualClock.clock(),
            .now = [] { return std::int64_t{1'700'000'000}; },
            .executor = loop.executor(),
            .tunnelSnapshot = tunnels.source(),
        };
        host = NetworkBenchmarkHost::create(std::move(parts));
        // The listener accepts every client key, so a connection with a foreign identity still
        // reaches serve and the host itself has to judge it.
        listener_ = listen(keys.hostIdentity, [](const Bytes&) { return true; });
        // The listener is placed in the host's state directly, under the state's own lock.
        host->state().withLock([&](NetworkBenchmarkHost::State& state) { state.listener = listener_; });
    }

    /// A connection to the host as `identity` (the controller's by default),
    /// served by the host.
    BenchmarkHostController& connect(std::optional<PeerTLSIdentity> identity = std::nullopt) {
        // Taken before dialling, so that one more entry means this connection has been handed over
        // and the last entry is its accepted end. This holds only while one connection is made at
        // a time.
        const std::size_t before = handed.entries().size();
        auto dialled = dial(*listener_->boundPort(), identity ? *identity : keys.controllerIdentity,
                            KeyPin(keys.hostIdentity.publicKey()).predicate());
        EXPECT_EQ(startFailure(dialled), nullptr);
        waitUntil([&] { return handed.entries().size() == before + 1; }, "the connection handed over");
        auto accepted = handed.entries().back().connection;
        BenchmarkHostController controller;
        controller.connection = dialled;
        controller.reader = std::make_shared<BenchmarkReader>(dialled->gatewayStream(), loop.executor());
        controller.writer = std::make_shared<BenchmarkWriter>(dialled->gatewayStream(), loop.executor());
        // The lambda holds the host and the accepted connection by shared pointer, so both last as
        // long as the task needs them.
        controller.serving = runtime::spawn(loop.executor(), [host = host, accepted] { return host->serve(accepted); });
        // Adding at the end of a deque leaves references to its elements valid, so a test can keep
        // the controller returned here while it connects another.
        controllers_.push_back(std::move(controller));
        return controllers_.back();
    }

    void send(BenchmarkHostController& controller, BenchmarkMessage::Value message) {
        loop.run(controller.writer->send(BenchmarkMessage{std::move(message)}));
    }
    void sendBytes(BenchmarkHostController& controller, std::size_t count) {
        // Sends one frame whatever the count, so a longer payload has to be cut up by the caller,
        // as runExchange does.
        loop.run(controller.writer->write(BenchmarkFrame::Type::bytes, Bytes(count, 0x5a)));
    }
    BenchmarkFrame next(BenchmarkHostController& controller) { return loop.run(controller.reader->next()); }
    BenchmarkMessage nextMessage(BenchmarkHostController& controller) {
        BenchmarkFrame frame = next(controller);
        // A failed check does not stop the test: a payload frame is reported here and an empty
        // message returned in its place.
        EXPECT_TRUE(std::holds_alternative<BenchmarkMessage>(frame.value));
        if (auto* message = std::get_if<BenchmarkMessage>(&frame.value)) return *message;
        return {};
    }
    // Reads the next message and returns its value if it is of the given case. Otherwise the
    // failure shows the index of the case that came, and a default value goes back, so later
    // comparisons may fail as well.
    template <class Case>
    Case expectMessage(BenchmarkHostController& controller) {
        BenchmarkMessage message = nextMessage(controller);
        EXPECT_TRUE(std::holds_alternative<Case>(message.value)) << message.value.index();
        if (auto* value = std::get_if<Case>(&message.value)) return *value;
        return {};
    }
    /// The host closed the connection without another frame.
    void expectEnd(BenchmarkHostController& controller) {
        // The read must throw; a further frame of whatever kind makes this check fail.
        EXPECT_ANY_THROW(next(controller));
        // Waits for the host's own end too, so that state read after this call includes whatever
        // serve did on its way out.
        loop.wait(controller.serving);
    }

    /// What a controller does after the host's last answer: it closes, and the host's wait for that ends.
    void closeAndAwaitEnd(BenchmarkHostController& controller) {
        controller.connection->close();
        loop.wait(controller.serving);
    }

    /// hello, then `ready`.
    void helloReady(BenchmarkHostController& controller, NetworkBenchmarkPath path, std::int64_t bytes,
                    std::int64_t pings) {
        // The inner braces give the bytes per direction and then the number of pings.
        send(controller, BenchmarkMessage::Hello{path, {bytes, pings}});
        expectMessage<BenchmarkMessage::Ready>(controller);
    }
    /// `pings` idle pings with their pongs, the before snapshot, then the upload begun.
    void idlePingsThenUpload(BenchmarkHostController& controller, std::uint64_t pings) {
        // Numbers start at 0, so three pings are 0, 1 and 2. The pong's number is not compared
        // here, as it is in runExchange.
        for (std::uint64_t n = 0; n < pings; ++n) {
            send(controller, BenchmarkMessage::Ping{n});
            expectMessage<BenchmarkMessage::Pong>(controller);
        }
        send(controller, BenchmarkMessage::Status{});
        expectMessage<BenchmarkMessage::Snapshot>(controller);
        // Returns with the upload open: the payload and its finish are left to the caller.
        send(controller, BenchmarkMessage::Upload{});
    }
    /// The download of `count` bytes until its `received`.
    void receiveDownload(BenchmarkHostController& controller, std::int64_t count) {
        std::int64_t received = 0;
        for (;;) {
            BenchmarkFrame frame = next(controller);
            if (auto* bytes = std::get_if<Bytes>(&frame.value)) {
                // Payload may come in frames of different sizes, so only the sum is kept until the
                // first message ends the loop.
                received += static_cast<std::int64_t>(bytes->size());
                continue;
            }
            auto message = std::get<BenchmarkMessage>(frame.value);
            auto* done = std::get_if<BenchmarkMessage::Received>(&message.value);
            // ASSERT_NE returns from this function only, so the caller goes on after a failure
            // here. It also requires the function to return void.
            ASSERT_NE(done, nullptr);
            // Both the count the host claims and the bytes that really arrived must match.
            EXPECT_EQ(done->first, count);
            EXPECT_EQ(received, count);
            return;
        }
    }
    /// A whole exchange from the hello through the host's `finish`.
    void runExchange(BenchmarkHostController& controller, NetworkBenchmarkPath path, std::int64_t bytes) {
        helloReady(controller, path, bytes, 3);
        for (std::uint64_t n = 0; n < 3; ++n) {
            send(controller, BenchmarkMessage::Ping{n});
            EXPECT_EQ(expectMessage<BenchmarkMessage::Pong>(controller).value, n);
        }
        send(controller, BenchmarkMessage::Status{});
        expectMessage<BenchmarkMessage::Snapshot>(controller);
        send(controller, BenchmarkMessage::Upload{});
        // Cuts the upload into frames of at most 60000 bytes: 150000 bytes go out as 60000, 60000
        // and 30000, and 0 bytes as no frame at all.
        for (std::int64_t sent = 0; sent < bytes; sent += 60000)
            sendBytes(controller, static_cast<std::size_t>(std::min<std::int64_t>(60000, bytes - sent)));
        send(controller, BenchmarkMessage::Finish{});
        // The host's report answers the finish, so the finish must be sent before this read.
        EXPECT_EQ(expectMessage<BenchmarkMessage::Received>(controller).first, bytes);
        send(controller, BenchmarkMessage::Download{});
        receiveDownload(controller, bytes);
        send(controller, BenchmarkMessage::DownloadComplete{});
        // The second status asks for the snapshot after the transfers; the first one was taken
        // before them.
        send(controller, BenchmarkMessage::Status{});
        expectMessage<BenchmarkMessage::Snapshot>(controller);
        send(controller, BenchmarkMessage::Finish{});
        expectMessage<BenchmarkMessage::Finish>(controller);
    }

    NetworkBenchmarkHost::State hostState() {
        // Copies four fields under the host's lock. The others, such as the listener, keep their
        // defaults in the copy and say nothing about the host.
        return host->state().withLock([](const NetworkBenchmarkHost::State& state) {
            NetworkBenchmarkHost::State copy;
            copy.closed = state.closed;
            copy.active = state.active;
            copy.trials = state.trials;
            copy.reservedBytes = state.reservedBytes;
            return copy;
        });
    }

    BenchmarkHostKeys keys;
    BenchmarkHostEvents events;
    BenchmarkHostSharing sharing;
    BenchmarkHostTunnels tunnels;
    // Declared after the scripted parts, so even without the reset in TearDown this reference goes
    // before they do.
    std::shared_ptr<NetworkBenchmarkHost> host;

private:
    std::shared_ptr<PeerTLSListener> listener_;
    // A deque and not a vector, because connect returns references that further connections must
    // not invalidate.
    std::deque<BenchmarkHostController> controllers_;
};

}  // namespace vantely::testing
