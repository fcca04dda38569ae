// One end of an adaptive tunnel with direct UDP allowed, run as its own
// process inside a lab namespace, so every socket it opens (the auxiliary
// ones opened later too) and every name it resolves is that namespace's.
//
//   direct_udp_peer tunnel end=FILE relay=URL bytes=COUNT wait=SECONDS
//
// It joins the relay session of the end's allocation at URL over TLS (the
// authority named in SSL_CERT_FILE), wraps the relay stream in a tunnel
// that may send datagrams and asks the lab's STUN names, and moves COUNT
// bytes of the test pattern each way. It sends the first half in small
// paced chunks until a direct UDP path carries, so that the switch falls
// inside the transfer, and the second half only once one does (or once
// SECONDS have passed), at full speed.
//
// It prints "socket PORT" (its primary datagram socket), "path KIND
// [ADDRESS:PORT] at MILLISECONDS" for every carrier reported (the time since
// the tunnel's start began), "sent HEX" and "received HEX" (digests), one
// "fact NAME VALUE" per figure of its benchmark snapshot worth checking,
// then "finished"; it closes the tunnel at the end of its input and prints
// "done".

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "tests/VantelyAccessClient/Relay/RelayJoinTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/DirectUDPLabEnd.hpp"
#include "tests/integration/LabEndFile.hpp"
#include "tests/integration/peers/PeerProgram.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using namespace std::chrono_literals;
using namespace peer_program;

constexpr auto pace = 100ms;

/// The carriers the tunnel reports, printed as they come; whether a direct
/// UDP one is in use now.
class ReportedPaths {
public:
    explicit ReportedPaths(runtime::Clock clock) : clock_(std::move(clock)), began_(clock_.now()) {}

    void report(const PeerCarriagePath& path) {
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - began_).count();
        std::string kind = "relay";
        if (const auto* udp = std::get_if<PeerCarriagePath::DirectUDP>(&path.value))
            kind = "directUDP " + udp->address + ":" + std::to_string(udp->port);
        else if (std::holds_alternative<PeerCarriagePath::DirectTCP>(path.value))
            kind = "directTCP";
        {
            std::lock_guard lock(mutex_);
            directUDP_ = std::holds_alternative<PeerCarriagePath::DirectUDP>(path.value);
        }
        say("path " + kind + " at " + std::to_string(at));
    }
    bool directUDP() const {
        std::lock_guard lock(mutex_);
        return directUDP_;
    }

private:
    runtime::Clock clock_;
    runtime::ContinuousInstant began_;
    mutable std::mutex mutex_;
    bool directUDP_ = false;
};

/// Sends the pattern from `offset` to `end` in chunks of `chunkLength`,
/// sleeping `pause` after each chunk while `keepPace` holds.
awaitable<void> sendPatternRange(OpaqueRelayStream stream, crypto::SHA256Hasher& hasher, std::uint64_t offset,
                                 std::uint64_t end, std::size_t chunkLength, std::function<bool()> keepPace,
                                 const runtime::Clock& clock) {
    while (offset < end) {
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLength, end - offset));
        Bytes chunk = testing::patternChunk(offset, length);
        hasher.update(chunk);
        co_await stream.send(std::move(chunk));
        offset += length;
        if (keepPace()) co_await clock.sleep(pace);
    }
}

/// Sends `total` bytes across the switch to a direct path (see the head of
/// the file); the digest of what it sent.
awaitable<Bytes> sendAcrossTheSwitch(OpaqueRelayStream stream, std::uint64_t total, const ReportedPaths& paths,
                                     std::chrono::seconds wait) {
    auto clock = runtime::Clock::continuous();
    auto giveUp = clock.now() + wait;
    auto waiting = [&] { return !paths.directUDP() && clock.now() < giveUp; };
    crypto::SHA256Hasher hasher;
    co_await sendPatternRange(stream, hasher, 0, total / 2, pacedChunkLength, waiting, clock);
    while (waiting()) co_await clock.sleep(pace);
    co_await sendPatternRange(stream, hasher, total / 2, total, OpaqueRelayStream::maximumMessageSize,
                              [] { return false; }, clock);
    auto digest = hasher.finish();
    co_return Bytes(digest.begin(), digest.end());
}

/// The most auxiliary sockets the session held at once while the bytes
/// crossed: once a path wins, only its own socket stays, so the final
/// snapshot cannot tell whether the hunt used any.
class AuxiliarySocketsPeak {
public:
    explicit AuxiliarySocketsPeak(std::shared_ptr<AdaptivePeerTunnel> tunnel) : tunnel_(std::move(tunnel)) {}

    awaitable<void> sampleUntil(std::shared_ptr<std::atomic<bool>> done) {
        auto clock = runtime::Clock::continuous();
        while (!*done) {
            auto reading = tunnel_->snapshot();
            TraversalSession::Snapshot snapshot = co_await std::move(reading);
            peak_ = std::max(peak_.load(), static_cast<std::int64_t>(snapshot.auxiliarySockets));
            co_await clock.sleep(pace);
        }
    }

    std::int64_t value() const { return peak_; }

private:
    std::shared_ptr<AdaptivePeerTunnel> tunnel_;
    std::atomic<std::int64_t> peak_{0};
};

void sayFact(const std::string& name, std::int64_t value) { say("fact " + name + " " + std::to_string(value)); }

/// The figures of the tunnel's snapshot the lab test checks.
void sayFacts(AdaptivePeerTunnel& tunnel, const runtime::asio::any_io_executor& executor) {
    auto snapshot = testing::awaitOn(executor, tunnel.benchmarkSnapshot());
    sayFact("directBytes", static_cast<std::int64_t>(snapshot.directBytes));
    sayFact("relayBytes", static_cast<std::int64_t>(snapshot.relayBytes));
    if (const auto& metrics = snapshot.traversal) {
        sayFact("direct", metrics->direct ? 1 : 0);
        sayFact("reflexiveCandidates", metrics->reflexiveCandidates);
        sayFact("remoteCandidates", metrics->remoteCandidates);
        sayFact("bindingResponses", metrics->bindingResponses);
        sayFact("checksAnswered", metrics->checksAnswered);
        sayFact("predictedChecks", metrics->predictedChecks.value_or(0));
        sayFact("randomChecks", metrics->randomChecks.value_or(0));
        sayFact("auxiliarySockets", metrics->auxiliarySockets.value_or(0));
    }
    sayFact("localNATSamples",
            static_cast<std::int64_t>(testing::awaitOn(executor, tunnel.snapshot()).localNATSamples));
}

void runTunnel(const Arguments& arguments) {
    auto end = testing::readLabEnd<testing::DirectUDPLabEnd>(arguments.text("end"));
    auto relayURL = URL::parse(arguments.text("relay"));
    if (!relayURL) throw std::invalid_argument("bad relay URL");
    auto total = countOf(arguments.text("bytes"));
    auto wait = waitOf(arguments.text("wait"));
    testing::TestDevice device{end.device, crypto::P256PrivateKey::fromRaw(end.key)};

    auto executor = traversalExecutor();
    auto relay = testing::joinRelaySession(executor, *relayURL, end.allocation, device);
    auto paths = std::make_shared<ReportedPaths>(runtime::Clock::continuous());
    // The built-in STUN name and every datagram permitted, as a real
    // installation has them; nothing on loopback.
    auto configuration = TraversalConfiguration::standard(std::nullopt);
    auto tunnel = AdaptivePeerTunnel::create(relay->stream(), end.allocation.sessionID, end.allocation.role,
                                             device.signer(), end.peer, std::move(configuration),
                                             [paths](const PeerCarriagePath& path) { paths->report(path); });
    auto stream = testing::awaitOn(executor, testing::startTunnel(tunnel));
    say("socket " + std::to_string(testing::awaitOn(executor, tunnel->snapshot()).port));

    auto peak = std::make_shared<AuxiliarySocketsPeak>(tunnel);
    auto transferred = std::make_shared<std::atomic<bool>>(false);
    auto sampling = runtime::spawn(executor, [peak, transferred] { return peak->sampleUntil(transferred); });
    auto receiving = runtime::spawn(executor, testing::receiveDigest(stream, total));
    auto sending = runtime::spawn(executor, sendAcrossTheSwitch(stream, total, *paths, wait));
    say("sent " + hexEncode(testing::awaitOn(executor, sending.value())));
    say("received " + hexEncode(testing::awaitOn(executor, receiving.value())));
    *transferred = true;
    testing::awaitOn(executor, sampling.value());
    sayFacts(*tunnel, executor);
    sayFact("auxiliarySocketsPeak", peak->value());
    say("finished");

    // Closing ends the session for the other end too: the test says when.
    for (std::string line; std::getline(std::cin, line);) {
    }
    tunnel->close();
    relay->close();
    say("done");
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    return peer_program::runMode(argc, argv, "direct_udp_peer", {{"tunnel", runTunnel}});
}
