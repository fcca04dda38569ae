#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Runtime/WallClock.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessProtocol/DevicePairingLink.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PairingService.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/ScopedCertificateAuthority.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/ServiceTestClient.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/support/Subprocess.hpp"

// The devices of the service's end-to-end and lab tests, speaking to a real
// service through ServiceTestClient with the protocol's own records and
// checking each answer as the devices' clients do: the owner's host Mac and
// a controller paired to it, the host's control connection, and the two ends
// of a relay session.

namespace vantely::testing {

/// The service's bounds on what it answers.
inline constexpr std::size_t servicePairingReplyBytes = 262144;
inline constexpr const char* serviceCarriageHeader = "x-vantely-carriage";

/// Whether the service answers an HTTP request (any status) over its TLS.
inline bool serviceAnswers(const ServiceTestClient& client) {
    try {
        return client.post("/", {}, 4096).status != 0;
    } catch (const std::exception&) {
        return false;
    }
}

/// The service stand-in run for one test, its state in the test's folder:
/// plain, or with the folder's server.pem and server-key.pem when `secure`;
/// `options` follow.
class ServiceStandIn {
public:
    ServiceStandIn(const TemporaryDirectory& directory, const std::string& listen, bool secure,
                   const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{VANTELY_ACCESS_SERVICE, "--listen", listen, "--state",
                                      directory.file("state.sqlite3")};
        if (secure)
            argv.insert(argv.end(), {"--certificate", directory.file("server.pem"), "--private-key",
                                     directory.file("server-key.pem")});
        else
            argv.push_back("--plain");
        argv.insert(argv.end(), options.begin(), options.end());
        process_ = std::make_unique<BackgroundProcess>(argv);
    }
    /// A stand-in still running ends cleanly when told to: no leak report, no hang on the way out. One told
    /// before it has set up its signal handling ends by the signal itself.
    ~ServiceStandIn() {
        if (!process_->running()) return;
        const int code = process_->stop();
        EXPECT_TRUE(code == 0 || code == 128 + SIGTERM) << "the service stand-in ended badly (" << code
                                                        << "): see its output";
    }
    ServiceStandIn(const ServiceStandIn&) = delete;
    ServiceStandIn& operator=(const ServiceStandIn&) = delete;

    /// Waits up to 30 s until `client` gets answers; false when the service
    /// exited or never answered.
    bool answers(const ServiceTestClient& client) {
        bool answered = false;
        eventually([&] { return (answered = serviceAnswers(client)) || !process_->running(); });
        return answered;
    }

    BackgroundProcess& process() { return *process_; }

private:
    std::unique_ptr<BackgroundProcess> process_;
};

/// The stand-in run plain on a loopback port for one test, with a client of its own.
class LoopbackServiceStandIn {
public:
    explicit LoopbackServiceStandIn(std::uint16_t port = unusedLoopbackPort()) : port_(port) { start({}); }

    /// Stops the stand-in and starts it again on the same port and state, with `options`.
    void restart(const std::vector<std::string>& options) {
        standIn_.reset();
        start(options);
    }
    /// Ends the stand-in with SIGKILL, as a crash does: nothing of it runs to an orderly end.
    int crash() { return standIn_->process().crash(); }

    bool answers() { return standIn_->answers(client_); }
    std::uint16_t port() const { return port_; }
    /// "SCHEME://127.0.0.1:PORT", no path.
    std::string origin(const std::string& scheme) const { return scheme + "://127.0.0.1:" + std::to_string(port_); }
    ServiceTestClient& client() { return client_; }
    BackgroundProcess& process() { return standIn_->process(); }

private:
    void start(const std::vector<std::string>& options) {
        standIn_.emplace(directory_, "127.0.0.1:" + std::to_string(port_), false, options);
    }

    TemporaryDirectory directory_;
    std::uint16_t port_;
    std::optional<ServiceStandIn> standIn_;
    ServiceTestClient client_{ServiceTestAddress{"127.0.0.1", port_, "127.0.0.1", false}};
};

/// The case a reply or event must hold.
template <class Case, class... Cases>
const Case& expectCase(const std::variant<Cases...>& value) {
    if (const auto* found = std::get_if<Case>(&value)) return *found;
    throw std::runtime_error("an answer of case " + std::to_string(value.index()) + " came instead");
}

/// POSTs `command` as JSON and decodes the 200 reply within `maximumReplyBytes`.
template <class Reply, class Command>
Reply postServiceCommand(const ServiceTestClient& client, const std::string& target, const Command& command,
                         std::size_t maximumReplyBytes,
                         const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    auto reply = client.post(target, viewOf(coding::canonicalJSON(command)), maximumReplyBytes, headers);
    EXPECT_EQ(reply.status, 200u) << target;
    EXPECT_EQ(reply.contentType, "application/json") << target;
    return coding::decodeJSON<Reply>(textOf(reply.body), maximumReplyBytes);
}

/// The next message of a socket that must not end yet.
inline ServiceTestMessage expectServiceMessage(ServiceTestSocket& socket) {
    auto event = socket.receive();
    if (auto* closed = std::get_if<ServiceTestClosed>(&event))
        throw std::runtime_error("the socket closed with " + std::to_string(closed->code));
    return std::get<ServiceTestMessage>(std::move(event));
}

inline ControlSocketMessage controlMessageOf(const ServiceTestMessage& message) {
    return ControlSocketMessage{message.binary ? ControlSocketMessage::Kind::data : ControlSocketMessage::Kind::text,
                                std::string(textOf(message.data))};
}

/// How a socket ends; 0 when a message came instead.
inline std::uint16_t serviceCloseCode(ServiceTestSocket& socket) {
    auto event = socket.receive();
    if (auto* closed = std::get_if<ServiceTestClosed>(&event)) return closed->code;
    return 0;
}

/// An owner's group built over /v1/pairing: the owner's Mac is the host, and
/// the claimant, admitted through a join invitation, its controller.
class ServicePairing {
public:
    using Send = std::function<PairingReply(const PairingCommand&)>;

    explicit ServicePairing(const ServiceTestClient& client)
        : send_([&client](const PairingCommand& command) {
              return postServiceCommand<PairingReply>(client, "/v1/pairing", command, servicePairingReplyBytes);
          }) {}
    /// Sends every command through `send` (a device's own pairing client, say).
    explicit ServicePairing(Send send) : send_(std::move(send)) {}

    PairingReply send(const PairingCommand& command) const { return send_(command); }

    /// The owner registers the group and publishes the invitation.
    void enrol() const {
        expectCase<PairingReply::Group>(send({PairingCommand::Bootstrap{genesis}}).value);
        expectCase<PairingReply::Ok>(send({PairingCommand::CreateInvitation{invitation}}).value);
    }

    /// The claimant inspects the invitation and claims it.
    void fileClaim() {
        auto inspected = expectCase<PairingReply::Invitation>(send({PairingCommand::Inspect{invitationID()}}).value);
        link.verifyGenesis(inspected.genesis);
        claim = claimant.sign(link.claim(claimant.device, inspected.invitation.payload, UUID::random()));
        expectCase<PairingReply::Ok>(send({PairingCommand::Claim{*claim, link.redemptionToken()}}).value);
    }

    PairingStatus status(const TestDevice& signer, PairingQuery::Operation operation) const {
        bool ofClaim = operation == PairingQuery::Operation::claimantStatus;
        PairingQuery query{operation,           genesis.payload.groupID, invitationID(),
                           ofClaim ? std::optional(claim->payload.id) : std::nullopt,
                           runtime::wallSeconds(), UUID::random()};
        return expectCase<PairingReply::Status>(send({PairingCommand::Query{signer.sign(query)}}).value).value;
    }

    /// The group as `member` fetches it.
    GroupBundle group(const TestDevice& member) const {
        PairingQuery query{PairingQuery::Operation::group, genesis.payload.groupID, std::nullopt, std::nullopt,
                           runtime::wallSeconds(), UUID::random()};
        return expectCase<PairingReply::Group>(send({PairingCommand::Query{member.sign(query)}}).value).value;
    }

    /// The owner admits the waiting claim; the group that results.
    GroupBundle admit() const {
        auto waiting = status(owner, PairingQuery::Operation::ownerStatus);
        EXPECT_EQ(waiting.state, EnrollmentStatus::waiting);
        if (!waiting.claim || !waiting.group) throw std::runtime_error("the owner sees no claim waiting");
        link.verifyClaim(*waiting.claim, invitation.payload);
        auto verified = waiting.group->verify();
        PolicyMutation admission{verified.id, verified.revision, verified.digest,
                                 PolicyMutation::Admit{invitationID(), claim->payload.id, claim->payload.device,
                                                       genesis.payload.hostID}};
        return expectCase<PairingReply::Group>(send({PairingCommand::Mutate{owner.sign(admission)}}).value).value;
    }

    /// The whole flow; the admitted group.
    GroupBundle pair() {
        enrol();
        fileClaim();
        return admit();
    }

    AccessRoute route() const { return AccessRoute{AccessRoute::Paired{genesis.payload.groupID, genesis.payload.hostID}}; }
    const UUID& invitationID() const { return link.invitationID(); }

    TestDevice owner = TestDevice::make("Studio Mac");
    TestDevice claimant = TestDevice::make("Travel iPad", PairingDevice::Kind::iPad);
    SignedPairing<GroupGenesis> genesis =
        owner.sign(GroupGenesis{UUID::random(), owner.device, UUID::random(), runtime::wallSeconds()});
    // The deployment the test configured, which the service's links must name.
    DevicePairingLink link =
        DevicePairingLink::create(genesis.payload, settings::processServiceSettings().secureServiceURL(), owner.device,
                                  UUID::random(), runtime::wallSeconds() + 600);
    SignedPairing<DeviceInvitation> invitation = owner.sign(link.invitation(runtime::wallSeconds()));
    std::optional<SignedPairing<DeviceClaim>> claim;

private:
    Send send_;
};

inline RendezvousRequest serviceRendezvousRequest(const AccessRoute& route, const PairingDevice& device,
                                                  RendezvousRequest::Operation operation) {
    return RendezvousRequest{route, device, std::move(operation), runtime::wallSeconds(), UUID::random(), std::nullopt,
                             std::nullopt};
}

/// A controller's rendezvous request, answered as the controller reads the answer.
inline RendezvousResponse::Result serviceRendezvous(const ServiceTestClient& client,
                                                    const SignedPairing<RendezvousRequest>& request) {
    auto response = postServiceCommand<RendezvousResponse>(client, "/v3/rendezvous", request,
                                                           RendezvousResponse::maximumMessageBytes,
                                                           {{serviceCarriageHeader, "1"}});
    return response.answering(request.payload);
}

/// The path of `route`'s control or relay shard.
inline std::string serviceControlPath(const AccessRoute& route) {
    return "/v3/control/" + std::to_string(route.shardIndex());
}

/// A host's standing control connection, checked as the host checks it.
class ServiceTestHost {
public:
    ServiceTestHost(const ServiceTestClient& client, const TestDevice& device, AccessRoute route)
        : client_(client), device_(device), route_(std::move(route)) {}

    /// Challenge, registration with `open`, `ready` and the first `refresh`;
    /// the `ready` as it came.
    HostControlEvent::Ready registerLease() {
        socket = client_.openSocket(serviceControlPath(route_), std::string(service_subprotocol::control),
                                    host_control::maximumEventBytes);
        auto challenge = readHostControlChallenge(controlMessageOf(expectServiceMessage(*socket)));
        auto open = serviceRendezvousRequest(route_, device_.device, RendezvousRequest::Open{leaseID});
        socket->send(runToEnd(signHostControlRegistration(device_.signer(), open, challenge, runtime::wallSeconds())));
        auto ready = readFirstControlEvent(controlMessageOf(expectServiceMessage(*socket)));
        readiness = acceptReady(ready, leaseID, runtime::wallSeconds());
        auto refresh = nextEvent();
        EXPECT_TRUE(std::holds_alternative<HostControlEvent::Refresh>(refresh.value));
        return ready;
    }

    /// A heartbeat with one public candidate, and its `published` checked.
    HostPresence heartbeat() {
        auto payload = serviceRendezvousRequest(
            route_, device_.device, RendezvousRequest::Heartbeat{leaseID, ++sequence, {{"198.20.0.10", 50000}}});
        payload.carrierVersion = host_control::supportedCarrierVersion;
        socket->send(viewOf(coding::canonicalJSON(device_.sign(payload))));
        auto event = nextEvent();
        const auto& published = expectCase<HostControlEvent::Published>(event.value).value;
        checkPublished(published, payload, leaseID);
        return published;
    }

    /// The next offer, passing over refreshes.
    RelayAllocation nextOffer() {
        for (;;) {
            auto event = nextEvent();
            if (std::holds_alternative<HostControlEvent::Refresh>(event.value)) continue;
            return expectCase<HostControlEvent::Offer>(event.value).value;
        }
    }

    /// A source-observation probe on a connection of its own.
    DirectSourceObservation observeSource(std::vector<std::uint16_t> ports) const {
        auto probe = client_.openSocket(serviceControlPath(route_), std::string(service_subprotocol::control),
                                        host_control::maximumProbeMessageBytes);
        auto challenge = readProbeChallenge(controlMessageOf(expectServiceMessage(*probe)));
        auto observe = serviceRendezvousRequest(route_, device_.device,
                                                RendezvousRequest::ObserveSource{leaseID, std::move(ports)});
        auto signedObserve = device_.sign(observe);
        auto proof = device_.sign(makeHostControlProof(observe, challenge, runtime::wallSeconds()));
        probe->send(encodeHostControlRegistration({signedObserve, proof}));
        auto observation =
            readProbeObservation(controlMessageOf(expectServiceMessage(*probe)), signedObserve, runtime::wallSeconds());
        EXPECT_EQ(serviceCloseCode(*probe), websocket_close::normal);
        return observation;
    }

    std::unique_ptr<ServiceTestSocket> socket;
    UUID leaseID = UUID::random();
    std::uint64_t sequence = 0;
    ControlReadiness readiness;

private:
    HostControlEvent nextEvent() { return readLaterControlEvent(controlMessageOf(expectServiceMessage(*socket))); }

    const ServiceTestClient& client_;
    const TestDevice& device_;
    AccessRoute route_;
};

/// One side's relay socket, joined as its allocation's role.
class ServiceRelaySide {
public:
    ServiceRelaySide(const ServiceTestClient& client, RelayAllocation allocation, const TestDevice& device,
                     bool reattaching = false)
        : allocation_(std::move(allocation)) {
        socket_ = client.openSocket("/v3/relay/" + std::to_string(allocation_.relayShard),
                                    std::string(service_subprotocol::relay), relay_frame::maximumDeliveredFrameBytes);
        auto challengeMessage = expectServiceMessage(*socket_);
        auto challenge = RelayChallenge::read(textOf(challengeMessage.data), RelayChallenge::relaySocketVersion);
        auto join = device.sign(RelayJoin::answering(allocation_, challenge, runtime::wallSeconds(), reattaching));
        socket_->send(viewOf(coding::canonicalJSON(join)));
        auto readyMessage = expectServiceMessage(*socket_);
        ready = RelayReady::read(textOf(readyMessage.data), allocation_, reattaching);
    }

    void sendChunk(ByteView payload) {
        Bytes frame{relay_frame::dataType};
        append(frame, payload);
        socket_->send(frame);
    }

    /// A delivered chunk, acknowledged with its tag at once.
    Bytes receiveChunk() {
        auto frame = expectServiceMessage(*socket_).data;
        constexpr std::size_t tagBytes = relay_frame::tagBytes;
        if (frame.size() < 2 + tagBytes || frame[0] != relay_frame::dataType)
            throw std::runtime_error("not a data frame");
        socket_->send(relay_frame::acknowledgementFrame(ByteView(frame).last(tagBytes)));
        return Bytes(frame.begin() + 1, frame.end() - tagBytes);
    }

    void receiveAcknowledgement() {
        auto frame = expectServiceMessage(*socket_).data;
        if (frame.size() != relay_frame::acknowledgementBytes || frame[0] != relay_frame::acknowledgementType)
            throw std::runtime_error("not an acknowledgement");
    }

    ServiceTestSocket& socket() { return *socket_; }

    RelayReady ready;

private:
    RelayAllocation allocation_;
    std::unique_ptr<ServiceTestSocket> socket_;
};

/// Carries `total` bytes of the pattern from `sender` to `receiver` in 64 KiB
/// chunks, a window of 16 in flight; the digests of what was sent and received.
inline std::pair<Bytes, Bytes> carryPattern(ServiceRelaySide& sender, ServiceRelaySide& receiver,
                                            std::uint64_t total) {
    constexpr std::size_t chunkBytes = relay_frame::maximumPayloadBytes;
    constexpr std::size_t window = relay_frame::windowChunks;
    crypto::SHA256Hasher sentDigest, receivedDigest;
    std::exception_ptr receiveFailure;
    std::thread receiving([&] {
        try {
            for (std::uint64_t received = 0; received < total;) {
                Bytes chunk = receiver.receiveChunk();
                receivedDigest.update(chunk);
                received += chunk.size();
            }
        } catch (...) {
            receiveFailure = std::current_exception();
        }
    });
    std::size_t outstanding = 0;
    for (std::uint64_t offset = 0; offset < total;) {
        if (outstanding == window) {
            sender.receiveAcknowledgement();
            --outstanding;
        }
        Bytes chunk = patternChunk(offset, static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, total - offset)));
        sentDigest.update(chunk);
        sender.sendChunk(chunk);
        offset += chunk.size();
        ++outstanding;
    }
    for (; outstanding > 0; --outstanding) sender.receiveAcknowledgement();
    receiving.join();
    if (receiveFailure) std::rethrow_exception(receiveFailure);
    auto sent = sentDigest.finish();
    auto received = receivedDigest.finish();
    return {Bytes(sent.begin(), sent.end()), Bytes(received.begin(), received.end())};
}

}  // namespace vantely::testing
