// One end of a relayed host connection, run as its own process inside a lab
// namespace, so its sockets and name lookups are that namespace's.
//
//   relay_scope_peer host end=FILE listen=PORT mapped=PORT bytes=COUNT [direct=off]
//   relay_scope_peer controller end=FILE bytes=COUNT until=KIND wait=SECONDS [direct=off] [hold=PATH]
//
// The host keeps a relay scope over a peer TLS listener on PORT (every
// address), publishing the router's mapped port `mapped`; its handler hashes
// what each connection brings and prints "received HEX COUNT" once COUNT
// bytes came. It prints "ready PORT" once the scope started and "accepted"
// for each connection its handler takes.
//
// The controller opens a relay route to the host, connects over TLS to the
// route's loopback endpoint and sends COUNT bytes of the test pattern: in
// small paced chunks until a carrier of KIND is in use (or SECONDS have
// passed), the rest at full speed. With hold=PATH it prints "holding" between
// the two halves and sends the second once PATH exists. It prints "connected"
// once the TLS handshake is done and "sent HEX" (the digest) once all went out.
//
// Both print "path KIND at MILLISECONDS" for every carrier reported (KIND is
// relay, directUDP or directTCP) and "progress BYTES" every MiB; both stop
// at the end of standard input. With direct=off neither end tries a direct
// carrier: the session lives on the relay alone.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/ContinuousClock.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Relay/RelayHostScope.hpp"
#include "VantelyAccessClient/Relay/ServiceRelayControllerRoute.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/integration/LabEndFile.hpp"
#include "tests/integration/RelayScopeLabEnd.hpp"
#include "tests/integration/peers/PeerProgram.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using namespace std::chrono_literals;
using namespace peer_program;

/// A gateway stream carries at most this much in one receive or send; more fails the stream.
constexpr std::size_t fastChunkLength = GatewayByteStream::maximumChunkLength;
constexpr auto pace = 20ms;
/// A "progress BYTES" line each time this many more bytes crossed.
constexpr std::uint64_t progressStep = 1 << 20;
/// How long an accepted connection may last: the listener closes one it was not told how long to keep
/// within 10 s of its handshake, and the handler is all the authorisation this peer has.
constexpr auto connectionLimit = std::chrono::seconds(2 * longestWaitSeconds);
/// Closing a scope or route, or dropping it on a failure, only starts its relay socket's closing handshake
/// and its last cancel to the service, on the process-wide executors: the process waits this long before
/// its static destructors (among them the TLS library's) run under that work.
constexpr auto closingGrace = 1s;

/// The service's transport; with direct=off, one whose switches keep every session on the relay.
RendezvousTransport serviceTransport(const Arguments& arguments) {
    auto transport = RendezvousTransport::fromBaseURL(*URL::parse("https://" + settings::processServiceSettings().serviceHost), false);
    auto direct = arguments.optional("direct");
    if (direct && *direct != "off") throw std::invalid_argument("direct is 'off' or absent");
    if (direct) transport.testPolicy = TransportTestPolicy{.directTCP = false, .directUDP = false};
    return transport;
}

/// TLS parameters of `key`'s identity that admit only the peer whose key is `peerKey`.
std::function<awaitable<std::shared_ptr<net::TLSParameters>>()> pinnedParameters(const crypto::P256PrivateKey& key,
                                                                                  Bytes peerKey) {
    return [tls = PeerTLSIdentity(key), peerKey]() -> awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return PeerTLSOptions::parameters(tls, std::string(defaults::pairedApplicationProtocol),
                                             [peerKey](const Bytes& peer) { return peer == peerKey; });
    };
}

/// The carriers reported, printed as they come; the kind in use now.
class ReportedPaths {
public:
    void report(const PeerCarriagePath& path) {
        auto at = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now() - began_).count();
        std::string kind = "relay";
        if (std::holds_alternative<PeerCarriagePath::DirectUDP>(path.value)) kind = "directUDP";
        if (std::holds_alternative<PeerCarriagePath::DirectTCP>(path.value)) kind = "directTCP";
        {
            std::lock_guard lock(mutex_);
            current_ = kind;
        }
        say("path " + kind + " at " + std::to_string(at));
    }
    bool carrying(const std::string& kind) const {
        std::lock_guard lock(mutex_);
        return current_ == kind;
    }

private:
    runtime::Clock clock_ = runtime::Clock::continuous();
    runtime::ContinuousInstant began_ = clock_.now();
    mutable std::mutex mutex_;
    std::string current_;
};

void waitForEndOfInput() {
    for (std::string line; std::getline(std::cin, line);) {
    }
}

/// Hashes what the connection brings; says the digest once `total` bytes came.
awaitable<void> hashIncoming(std::shared_ptr<PeerTLSConnection> connection, std::uint64_t total) {
    say("accepted");
    auto stream = connection->gatewayStream();
    // The pinned key let only the paired controller in: it is authorised now.
    stream.setAuthorizationDeadline(runtime::ContinuousClock::now() + connectionLimit);
    crypto::SHA256Hasher hasher;
    std::uint64_t received = 0;
    while (received < total) {
        auto chunk = co_await stream.receiveChunk(static_cast<std::size_t>(std::min<std::uint64_t>(
            fastChunkLength, total - received)));
        if (!chunk) break;
        hasher.update(*chunk);
        if ((received + chunk->size()) / progressStep != received / progressStep)
            say("progress " + std::to_string(received + chunk->size()));
        received += chunk->size();
    }
    auto digest = hasher.finish();
    say("received " + hexEncode(Bytes(digest.begin(), digest.end())) + " " + std::to_string(received));
}

void runHost(const Arguments& arguments) {
    auto end = testing::readLabEnd<testing::RelayScopeLabEnd>(arguments.text("end"));
    auto key = crypto::P256PrivateKey::fromRaw(end.key);
    auto listenPort = arguments.port("listen");
    auto mappedPort = arguments.port("mapped");
    auto total = countOf(arguments.text("bytes"));
    auto executor = traversalExecutor();

    PeerTLSListener::Configuration configuration;
    configuration.ports = {listenPort, listenPort};
    configuration.applicationProtocol = std::string(defaults::pairedApplicationProtocol);
    configuration.allowsDirectTCP = [] { return true; };
    configuration.parameters = pinnedParameters(key, end.peer.publicKey);
    configuration.accept = [total](std::shared_ptr<PeerTLSConnection> connection) {
        return hashIncoming(std::move(connection), total);
    };
    configuration.onClose = [] {};
    auto listener = PeerTLSListener::create(std::move(configuration));

    auto paths = std::make_shared<ReportedPaths>();
    RelayHostScope::Parts parts{
        .signer = PairingSigner::local(end.device, key),
        .transport = serviceTransport(arguments),
        .route = [route = end.route]() -> awaitable<AccessRoute> { co_return route; },
        .port = [listener] { return listener->boundPort(); },
        // Only the controller this run paired.
        .verify = [controller = end.peer](RelayAllocation offer) -> awaitable<void> {
            if (offer.request.payload.device != controller) throw PairingFailure(PairingError::unauthorized);
            co_return;
        },
        .onFailure = [] { say("failed control channel"); },
        .now = runtime::wallSeconds,
        .availability = [](RelayHostAvailability availability) {
            say("availability " + std::string(caseName(availability)));
        },
        .tunnelObservation = nullptr,
        .pathObservation = [paths](const UUID&, const PeerCarriagePath& path) { paths->report(path); },
        .testPolicy = nullptr};
    auto scope = RelayHostScope::create(std::move(parts));
    scope->attach(*listener);
    testing::awaitOn(executor, listener->start());
    scope->updatePublication({}, {mappedPort});
    testing::awaitOn(executor, scope->start());
    say("ready " + std::to_string(listener->boundPort().value_or(0)));

    waitForEndOfInput();
    scope->close();
    listener->close();
    say("done");
}

/// Sends the pattern from `offset` to `end`, sleeping after each chunk while `keepPace` holds.
awaitable<void> sendPatternRange(GatewayByteStream stream, crypto::SHA256Hasher& hasher, std::uint64_t offset,
                                 std::uint64_t end, std::size_t chunkLength, std::function<bool()> keepPace) {
    auto clock = runtime::Clock::continuous();
    while (offset < end) {
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLength, end - offset));
        Bytes chunk = testing::patternChunk(offset, length);
        hasher.update(chunk);
        co_await stream.sendChunk(std::move(chunk), GatewayWritePermit::unrestricted());
        if ((offset + length) / progressStep != offset / progressStep)
            say("progress " + std::to_string(offset + length));
        offset += length;
        if (keepPace()) co_await clock.sleep(pace);
    }
}

/// Sends `total` bytes, paced until a carrier of `kind` is in use or `wait`
/// passed (at most half of them), the rest at full speed once `hold` (when
/// given) exists; the digest.
awaitable<Bytes> sendAcrossTheSwitches(GatewayByteStream stream, std::uint64_t total, const ReportedPaths& paths,
                                       std::string kind, std::chrono::seconds wait, std::optional<std::string> hold) {
    auto clock = runtime::Clock::continuous();
    auto giveUp = clock.now() + wait;
    auto waiting = [&] { return !paths.carrying(kind) && clock.now() < giveUp; };
    crypto::SHA256Hasher hasher;
    co_await sendPatternRange(stream, hasher, 0, total / 2, pacedChunkLength, waiting);
    while (waiting()) co_await clock.sleep(pace);
    if (hold) {
        say("holding");
        while (!std::filesystem::exists(*hold)) co_await clock.sleep(pace);
    }
    co_await sendPatternRange(stream, hasher, total / 2, total, fastChunkLength, [] { return false; });
    auto digest = hasher.finish();
    co_return Bytes(digest.begin(), digest.end());
}

void runController(const Arguments& arguments) {
    auto end = testing::readLabEnd<testing::RelayScopeLabEnd>(arguments.text("end"));
    auto key = crypto::P256PrivateKey::fromRaw(end.key);
    auto total = countOf(arguments.text("bytes"));
    auto awaited = arguments.text("until");
    auto wait = waitOf(arguments.text("wait"));
    auto executor = traversalExecutor();

    RelayControllerRouteRequest request{
        end.route,
        end.peer,
        PairingSigner::local(end.device, key),
        serviceTransport(arguments),
        runtime::wallSeconds(),
        [tls = PeerTLSIdentity(key)]() -> awaitable<PeerTLSIdentity> { co_return tls; },
        DirectNetworkPolicy::system(),
        nullptr,
        UUID::random()};
    auto route = ServiceRelayControllerRoute::create(std::move(request));
    auto paths = std::make_shared<ReportedPaths>();
    auto endpoint = testing::awaitOn(executor, route->start(false));
    if (auto now = route->observeCarriagePath([paths](const PeerCarriagePath& path) { paths->report(path); }))
        paths->report(*now);

    auto client = PeerTLSClient::create(net::TransportEndpoint{endpoint},
                                        std::string(defaults::pairedApplicationProtocol),
                                        pinnedParameters(key, end.peer.publicKey));
    auto connection = testing::awaitOn(executor, client->connect());
    say("connected");
    auto sending = sendAcrossTheSwitches(connection->gatewayStream(), total, *paths, awaited, wait,
                                         arguments.optional("hold"));
    auto digest = testing::awaitOn(executor, std::move(sending));
    say("sent " + hexEncode(digest));

    waitForEndOfInput();
    client->shutdown();
    route->close();
    say("done");
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    auto status = peer_program::runMode(argc, argv, "relay_scope_peer",
                                        {{"host", runHost}, {"controller", runController}});
    std::this_thread::sleep_for(closingGrace);
    return status;
}
