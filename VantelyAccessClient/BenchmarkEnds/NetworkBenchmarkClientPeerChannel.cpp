/*
 * Dials the host over TLS, accepts it by its public key and brings the handshake to an end within
 * a time limit. The connection is registered for closing before it starts, and the handshake then
 * races a timer. Success and failure meet again after the race, where the elapsed time is measured
 * once and reported to the recorder, if there is one.
 */
#include <chrono>
#include <exception>
#include <utility>

#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkDeadlineRace.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkClient.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"

namespace vantely {

namespace {

// Keeps fractions of a millisecond: 1500 microseconds give 1.5.
double peerChannelMilliseconds(runtime::Clock::duration elapsed) {
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

}  // namespace

HostAccessClock NetworkBenchmarkClient::hostClock() const {
    // The wall clock is passed on as seconds with their fraction, unlike the whole seconds used
    // for dates.
    return HostAccessClock::over(
        clocks_.clock, [now = clocks_.now] { return std::chrono::duration<double>(now().time_since_epoch()).count(); });
}

runtime::asio::awaitable<std::shared_ptr<PeerTLSConnection>> NetworkBenchmarkClient::openPeerChannel(
    net::TransportEndpoint endpoint, PeerTLSIdentity identity, std::shared_ptr<BenchmarkResources> resources,
    PeerTLSConnection::PathFilter acceptsPath, BenchmarkAttemptRecorder recordAttempt) const {
    // The check keeps its own copy of the host's key for as long as the TLS
    // parameters live.
    PeerTLSOptions::PeerKeyPredicate hostKey = [expected = link_.invitation().invitation.payload.host.publicKey](
                                                   const Bytes& presented) { return presented == expected; };
    auto connection = PeerTLSConnection::dial(
        std::move(endpoint),
        PeerTLSOptions::parameters(identity, std::string(BenchmarkFrame::applicationProtocol), std::move(hostKey)),
        std::string(BenchmarkFrame::applicationProtocol), hostClock(), std::move(acceptsPath));
    // If the resources were closed meanwhile, this closes the connection at once, before the
    // handshake begins.
    resources->registerClose([connection] { connection->close(); });

    const runtime::ContinuousInstant started = clocks_.clock.now();
    // Kept rather than handled in the catch block, so both outcomes share the one time measurement
    // below.
    std::exception_ptr failure;
    try {
        auto starting = raceWithDeadline(
            clocks_.clock, handshakeLimit, [connection] { connection->close(); }, connection->start());
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    const double elapsed = peerChannelMilliseconds(clocks_.clock.now() - started);
    if (!failure) {
        if (recordAttempt) recordAttempt({.elapsedMilliseconds = elapsed});
        co_return connection;
    }
    // The race has ended both sides by now, so the connection's own failure can be read; it is
    // read before the close below, which might otherwise affect it.
    if (recordAttempt)
        recordAttempt({.failure = NetworkBenchmarkFailureInfo::classifying(failure),
                       .networkFailure = connection->networkFailure(),
                       .elapsedMilliseconds = elapsed});
    connection->close();
    std::rethrow_exception(failure);
}

}  // namespace vantely
