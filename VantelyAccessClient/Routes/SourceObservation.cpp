/*
 * Opens one control WebSocket from a given local address, answers the service's challenge with a
 * signed request and proof, and returns the source observation it sends back. observe checks its
 * input, takes a budget slot and races runExchange against expire, which share the connection.
 * Cancelling that connection is how both the caller's cancellation and the time limit stop the
 * exchange. The outcome is sorted out only after the connection has been cancelled and the slot
 * returned.
 */
#include "VantelyAccessClient/Routes/SourceObservation.hpp"

#include <exception>
#include <optional>

#include <boost/system/system_error.hpp>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Net/HTTP/WebSocketError.hpp"
#include "Platform/Net/SocketEndpoint.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "VantelyAccessClient/Routes/SourceObservationChecks.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using net::http::WebSocketConnection;

/// The serial queue every observation connection of the process runs on.
asio::any_io_executor observationQueue() {
    // Built once on first use; the strand keeps handlers of different observations from running at
    // the same time.
    static const asio::strand<asio::any_io_executor> queue = asio::make_strand(traversalExecutor());
    return queue;
}

/// Set once the time limit cancelled the connection, so the failure that
/// follows is reported as the time limit.
using TimeoutFlag = runtime::LockedState<bool>;

/// What one exchange on an admitted connection needs.
struct ObservationExchange {
    // Shared with expire and the cancellation callback, which may cancel it while the exchange is
    // suspended.
    std::shared_ptr<WebSocketConnection> connection;
    Bytes localAddress;
    std::vector<std::uint16_t> ports;
    RendezvousRequest registration;
    UUID leaseID;
    PairingSigner signer;
    std::function<std::int64_t()> wallSeconds;
};

/// One message of the probe: binary, 1 to 16384 bytes, else `invalidProof`;
/// network errors pass on.
asio::awaitable<ControlSocketMessage> receiveProbeMessage(WebSocketConnection& connection) {
    net::http::WebSocketMessage message;
    try {
        message = co_await connection.receive();
    } catch (const boost::system::system_error& failure) {
        // A message the connection itself refuses as too large ends like one that fails the check
        // below.
        if (failure.code() == net::http::WebSocketError::messageTooLarge) fail(PairingError::invalidProof);
        throw;
    }
    require(message.binary && !message.data.empty() && message.data.size() <= SourceObservation::maximumMessageBytes,
            PairingError::invalidProof);
    co_return ControlSocketMessage{ControlSocketMessage::Kind::data, std::string(textOf(message.data))};
}

asio::awaitable<std::optional<DirectSourceObservation>> runExchange(ObservationExchange exchange) {
    WebSocketConnection& connection = *exchange.connection;
    co_await connection.connect();
    ControlSocketMessage challengeMessage = co_await receiveProbeMessage(connection);
    RelayChallenge challenge = readProbeChallenge(challengeMessage);

    auto local = connection.localEndpoint();
    // The socket must have the requested address before anything is signed; only the address is
    // compared, not the port.
    require(local && net::addressBytes(local->address()) == exchange.localAddress, PairingError::invalidProof);

    // One reading serves the request, the proof and the check of the reply, so all three use the
    // same time.
    std::int64_t now = exchange.wallSeconds();
    RendezvousRequest request{exchange.registration.route,
                              exchange.registration.device,
                              RendezvousRequest::ObserveSource{exchange.leaseID, exchange.ports},
                              now,
                              UUID::random(),
                              std::nullopt,
                              std::nullopt};
    // The proof binds the request's payload, as the service checks it.
    HostControlProof proof = makeHostControlProof(request, challenge, now);
    // The proof has to be made before this, because signing moves the request away.
    auto signingRequest = exchange.signer.sign(std::move(request));
    SignedPairing<RendezvousRequest> signedRequest = co_await std::move(signingRequest);
    auto signingProof = exchange.signer.sign(std::move(proof));
    SignedPairing<HostControlProof> signedProof = co_await std::move(signingProof);
    Bytes registration = encodeHostControlRegistration(HostControlRegistration{signedRequest, signedProof});
    co_await connection.send(std::move(registration));

    ControlSocketMessage eventMessage = co_await receiveProbeMessage(connection);
    DirectSourceObservation observation = readProbeObservation(eventMessage, signedRequest, now);
    // A cancellation that came in while the reply was being read throws here instead of yielding
    // the observation.
    co_await runtime::throwIfCancelled();
    co_return observation;
}

/// Sleeps out the time limit, then marks it reached and cancels the connection.
asio::awaitable<std::optional<DirectSourceObservation>> expire(runtime::Clock clock, runtime::Clock::duration timeout,
                                                               std::shared_ptr<TimeoutFlag> timedOut,
                                                               std::shared_ptr<WebSocketConnection> connection) {
    auto sleeping = clock.sleep(timeout);
    co_await std::move(sleeping);
    // The flag goes up before the cancel, so observe finds it set when the cancelled exchange
    // fails.
    timedOut->withLock([](bool& flag) { flag = true; });
    connection->cancel();
    co_return std::nullopt;
}

}  // namespace

// wallSeconds stamps the signed messages, while the separate clock measures the time limit.
SourceObservationOptions::SourceObservationOptions()
    : wallSeconds(runtime::wallSeconds), serviceHostName(settings::processServiceSettings().serviceHost), executor(observationQueue()) {}

asio::awaitable<DirectSourceObservation> SourceObservation::observe(std::string url, std::string localAddress,
                                                                    std::vector<std::uint16_t> ports,
                                                                    RendezvousRequest registration,
                                                                    PairingSigner signer,
                                                                    runtime::Clock::duration timeout,
                                                                    SourceObservationOptions options) {
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    // Checked before admission, so refused input takes no slot.
    auto target = checkSourceObservation(url, localAddress, ports, registration, options.serviceHostName);
    // Stands outside the try: if this throws, control leaves without reaching release.
    options.budget->admit(options.clock.now());
    // From here on the connection holds a budget slot, which every outcome gives back.
    auto timedOut = std::make_shared<TimeoutFlag>(false);
    // Declared out here so the cleanup can reach it; it stays null when create throws.
    std::shared_ptr<WebSocketConnection> connection;
    runtime::CancellationRegistration cancelling;
    std::optional<DirectSourceObservation> observation;
    std::exception_ptr failure;
    try {
        connection = WebSocketConnection::create(
            options.executor, target.url,
            net::http::WebSocketOptions{std::string(service_subprotocol::control), maximumMessageBytes, localAddress});
        cancelling = token.onCancel([connection] { connection->cancel(); });

        std::vector<asio::awaitable<std::optional<DirectSourceObservation>>> contenders;
        contenders.push_back(runExchange(ObservationExchange{connection, *numericAddressBytes(localAddress),
                                                          std::move(ports), std::move(registration), target.leaseID,
                                                          std::move(signer), options.wallSeconds}));
        // An empty result can come only from this contender, as runExchange returns an observation
        // or throws.
        contenders.push_back(expire(options.clock, timeout, timedOut, connection));
        auto racing = runtime::race(std::move(contenders));
        observation = co_await std::move(racing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleanup shared by success and failure; the callback is dropped before the connection is
    // cancelled here.
    cancelling.reset();
    if (connection) connection->cancel();
    options.budget->release();

    // A finished observation is returned even if the caller cancelled or the limit passed in the
    // meantime.
    if (observation && !failure) co_return std::move(*observation);
    // Tested before the failure, since the caller's cancellation cancels the connection and may
    // show up as a network error.
    if (token.isCancelled()) runtime::throwTaskCancellation();
    // A failure with the flag down passes on unchanged; with the flag up it is put down to the
    // time limit.
    if (failure && !timedOut->withLock([](bool flag) { return flag; })) std::rethrow_exception(failure);
    // Covers both ways the limit can show: expire's empty result, or a failure with the flag set.
    throw PeerTLSFailure(PeerTLSError::timedOut);
}

}  // namespace vantely
