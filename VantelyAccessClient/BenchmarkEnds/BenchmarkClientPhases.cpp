/*
 * Takes a benchmark from the host's first reply to its finished outcome. The exchange runs in a
 * fixed order over one reader and writer: idle pings, snapshots, upload, download, snapshots again
 * and a finish in both directions. Each step awaits its own answers before the next begins,
 * because a frame of an unexpected kind is treated as a protocol violation. Steps report trouble
 * by throwing, and the runner catches this and passes it to the closing step, which fills in the
 * failure, diagnostics and elapsed time. The figures collect in the test's result, which is moved
 * into the outcome at the end.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientPhases.hpp"

#include <chrono>
#include <utility>
#include <variant>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientTransfers.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using Message = BenchmarkMessage;

// Being noreturn, it lets callers use a pointer right after the null check that calls it.
[[noreturn]] void benchmarkClientPhaseFails(NetworkBenchmarkError error) { throw NetworkBenchmarkFailure(error); }

double benchmarkClientMillisecondsSince(const BenchmarkClientTest& test) {
    return std::chrono::duration<double, std::milli>(test.clock.now() - test.start).count();
}

/// The next frame as the message of case `Case`; payload or another
/// message is a protocol violation.
template <class Case>
awaitable<Case> benchmarkClientExpect(BenchmarkReader& reader) {
    // The frame stays in this coroutine, so the pointers into its variants remain valid until the
    // value is moved out.
    auto reading = reader.next();
    BenchmarkFrame frame = co_await std::move(reading);
    auto* message = std::get_if<Message>(&frame.value);
    if (!message) benchmarkClientPhaseFails(NetworkBenchmarkError::protocolViolation);
    auto* value = std::get_if<Case>(&message->value);
    if (!value) benchmarkClientPhaseFails(NetworkBenchmarkError::protocolViolation);
    co_return std::move(*value);
}

/// The route's tunnel snapshot, else the channel's.
awaitable<NetworkBenchmarkSnapshot> benchmarkClientLocalSnapshot(const BenchmarkClientTest& test) {
    // There are two ways to the channel's snapshot: the path has no route callback, or the
    // callback finds no current tunnel.
    if (test.routeSnapshot) {
        auto asking = test.routeSnapshot();
        std::optional<NetworkBenchmarkSnapshot> tunnel = co_await std::move(asking);
        if (tunnel) co_return std::move(*tunnel);
    }
    co_return test.channelSnapshot();
}

/// Whether the host's refusal only says its settings disable this path.
bool benchmarkClientSkipped(NetworkBenchmarkPath path, const NetworkBenchmarkSnapshot& host) {
    // A refusal that carries no test policy is not a skip and is reported as the host's error. For
    // udp4, a policy with directUDP false makes this true.
    return host.testPolicy && benchmarkPathDisabledBy(path, *host.testPolicy);
}

/// Waits until the route's session carries the traffic over a direct UDP
/// path of the tested family.
awaitable<void> benchmarkClientAwaitDirectUDP(const BenchmarkClientTest& test) {
    // The caller comes here for udp4 and udp6 alone, so whatever is not udp4 means family 6.
    const std::int64_t family = test.path == NetworkBenchmarkPath::udp4 ? 4 : 6;
    const runtime::ContinuousInstant deadline = test.clock.now() + benchmarkClientUDPWait;
    for (;;) {
        if (test.routeSnapshot) {
            auto asking = test.routeSnapshot();
            std::optional<NetworkBenchmarkSnapshot> tunnel = co_await std::move(asking);
            if (tunnel && tunnel->udpFamily == family) co_return;
        }
        // The deadline is tested after the snapshot, so there is at least one look, and a path
        // that appears during the last pause is still accepted. A tunnel over the other family
        // does not count and keeps the loop waiting.
        if (!(test.clock.now() < deadline)) benchmarkClientPhaseFails(NetworkBenchmarkError::timedOut);
        auto pausing = test.clock.sleep(benchmarkClientUDPPoll);
        co_await std::move(pausing);
    }
}

awaitable<void> benchmarkClientIdleLatency(BenchmarkClientTest& test) {
    test.enter("idle-latency");
    BenchmarkPings pings(test.clock);
    // One ping is in flight at a time, so the samples are not affected by other pings queued
    // ahead. The pause also follows the last pong, so 20 pings add at least 800 milliseconds to
    // the test.
    for (std::int64_t index = 0; index < test.options.pingCount; ++index) {
        std::optional<std::uint64_t> sequence = pings.sent();
        // No sequence number means that the pings can't track another one, which fails the test
        // here.
        if (!sequence) benchmarkClientPhaseFails(NetworkBenchmarkError::limit);
        auto pinging = test.writer->send({Message::Ping{*sequence}});
        co_await std::move(pinging);
        auto answering = benchmarkClientExpect<Message::Pong>(*test.reader);
        const Message::Pong pong = co_await std::move(answering);
        pings.received(pong.value);
        auto pausing = test.clock.sleep(benchmarkClientIdlePause);
        co_await std::move(pausing);
    }
    test.result.idleRTTMilliseconds = pings.samples();
}

/// The host's snapshot on `status`, and the local one right after it.
awaitable<std::pair<NetworkBenchmarkSnapshot, NetworkBenchmarkSnapshot>> benchmarkClientSnapshots(
    const BenchmarkClientTest& test) {
    auto asking = test.writer->send({Message::Status{}});
    co_await std::move(asking);
    auto answering = benchmarkClientExpect<Message::Snapshot>(*test.reader);
    Message::Snapshot remote = co_await std::move(answering);
    // Taken once the host's answer is in, which keeps the two ends' snapshots close together in
    // time.
    auto taking = benchmarkClientLocalSnapshot(test);
    NetworkBenchmarkSnapshot local = co_await std::move(taking);
    co_return std::pair{std::move(remote.value), std::move(local)};
}

awaitable<void> benchmarkClientUpload(BenchmarkClientTest& test) {
    test.enter("upload");
    auto announcing = test.writer->send({Message::Upload{}});
    co_await std::move(announcing);
    auto pings = std::make_shared<BenchmarkPings>(test.clock);
    // The clock starts once the announcement is sent and stops when uploadPayload returns. The
    // time therefore includes the wait for the host's report, not just the local writes.
    const runtime::ContinuousInstant started = test.clock.now();
    auto uploading = uploadPayload(test.options.bytesPerDirection, test.writer, test.reader, pings, test.closeChannel);
    std::string digest = co_await std::move(uploading);
    const double seconds = std::chrono::duration<double>(test.clock.now() - started).count();
    test.result.upload =
        NetworkBenchmarkTransfer(test.options.bytesPerDirection, seconds, std::move(digest), pings->samples());
}

/// Steps 1 to 8 after the hello; false when the host's settings skip the path.
awaitable<bool> benchmarkClientExchange(BenchmarkClientTest& test, Message reply) {
    if (auto* refused = std::get_if<Message::Failure>(&reply.value)) {
        // Stored before the decision between skip and failure, so both results carry the host's
        // snapshot.
        test.result.remoteBefore = refused->second;
        if (benchmarkClientSkipped(test.path, refused->second)) co_return false;
        benchmarkClientPhaseFails(refused->first);
    }
    auto* ready = std::get_if<Message::Ready>(&reply.value);
    if (!ready) benchmarkClientPhaseFails(NetworkBenchmarkError::protocolViolation);
    // A first value in case a later step fails. The snapshots taken after the idle pings replace
    // it.
    test.result.remoteBefore = ready->value;
    if (test.path == NetworkBenchmarkPath::udp4 || test.path == NetworkBenchmarkPath::udp6) {
        auto waiting = benchmarkClientAwaitDirectUDP(test);
        co_await std::move(waiting);
    }
    // For the UDP paths the set-up time includes the wait for the direct path, since this is read
    // after it.
    test.result.setupMilliseconds = benchmarkClientMillisecondsSince(test);

    auto idle = benchmarkClientIdleLatency(test);
    co_await std::move(idle);
    auto before = benchmarkClientSnapshots(test);
    // These snapshots are taken after the idle pings and right before the upload, so they and the
    // later pair enclose the two transfers.
    std::tie(test.result.remoteBefore, test.result.localBefore) = co_await std::move(before);
    auto upload = benchmarkClientUpload(test);
    co_await std::move(upload);
    test.enter("download");
    auto download = measureDownload(test.options.bytesPerDirection, *test.reader, *test.writer, test.clock);
    test.result.download = co_await std::move(download);
    auto after = benchmarkClientSnapshots(test);
    std::tie(test.result.remoteAfter, test.result.localAfter) = co_await std::move(after);
    // Runs before the finish is sent, so an exception from this check keeps the test from being
    // marked as passed.
    test.result.checkPathUnchanged();

    auto finishing = test.writer->send({Message::Finish{}});
    co_await std::move(finishing);
    auto finished = benchmarkClientExpect<Message::Finish>(*test.reader);
    co_await std::move(finished);
    // Set after the host has answered with its own finish, so a connection lost in the closing
    // exchange still counts as a failure.
    test.result.status = std::string(NetworkBenchmarkResult::passed);
    test.enter("complete");
    co_return true;
}

}  // namespace

bool benchmarkPathDisabledBy(NetworkBenchmarkPath path, const TransportTestPolicy& policy) {
    switch (path) {
    case NetworkBenchmarkPath::udp4:
    case NetworkBenchmarkPath::udp6: return !policy.directUDP;
    case NetworkBenchmarkPath::mappedTCP:
    case NetworkBenchmarkPath::localTCP: return !policy.directTCP;
    // The relay and adaptive paths land here, as neither policy switch rules them out.
    default: return false;
    }
}

void BenchmarkClientTest::enter(std::string_view stage) {
    // The result keeps the stage even when no progress callback is set.
    result.stage = std::string(stage);
    if (progress) progress(stage);
}

awaitable<NetworkBenchmarkClient::Outcome> runBenchmarkClientPhases(BenchmarkClientTest test, BenchmarkMessage reply) {
    std::exception_ptr failure;
    try {
        auto exchanging = benchmarkClientExchange(test, std::move(reply));
        if (!co_await std::move(exchanging)) {
            test.result.status = std::string(NetworkBenchmarkResult::skipped);
            test.result.stage = "disabled-by-host-test-settings";
            co_return NetworkBenchmarkClient::Outcome{std::move(test.result), true};
        }
    } catch (...) {
        // The exception is carried out of the handler because C++ does not allow co_await inside a
        // catch block, and closing has to await.
        failure = std::current_exception();
    }
    auto closing = closeBenchmarkClientTest(test, failure, true);
    co_return co_await std::move(closing);
}

awaitable<NetworkBenchmarkClient::Outcome> closeBenchmarkClientTest(BenchmarkClientTest& test,
                                                                    std::exception_ptr failure,
                                                                    bool reachedValidation) {
    if (failure) {
        test.result.recordFailure(failure, reachedValidation, benchmarkClientMillisecondsSince(test));
        // Drops a snapshot the exchange may already have stored, so that the result shows the
        // state the failure left. Paths without a route callback end up with none, as the
        // channel's snapshot is not used as a substitute here.
        test.result.localAfter.reset();
        if (test.routeSnapshot) {
            auto asking = test.routeSnapshot();
            test.result.localAfter = co_await std::move(asking);
        }
    }
    // Copied under the lock, because the attempt recorders share this object. Other paths leave
    // the field alone even if diagnostics exist.
    if (test.tcpDiagnostics &&
        (test.path == NetworkBenchmarkPath::mappedTCP || test.path == NetworkBenchmarkPath::localTCP))
        test.result.tcpDiagnostics = test.tcpDiagnostics->withLock(
            [](const NetworkBenchmarkTCPDiagnostics& diagnostics) { return diagnostics; });
    // Read last, so on a failure it also covers the time spent fetching the route's snapshot.
    test.result.elapsedMilliseconds = benchmarkClientMillisecondsSince(test);
    // The result is moved out, so the caller's test no longer holds a usable one after this.
    co_return NetworkBenchmarkClient::Outcome{std::move(test.result), reachedValidation};
}

}  // namespace vantely
