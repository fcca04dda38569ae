/*
 * Runs one rendezvous service inside a test process and plays the devices around it. The service
 * reads groups, shares and nonces from MemoryDirectory, reports sessions to RecordedRelay, and
 * takes its time from two clocks that the test moves. Handlers run on a peer thread while the test
 * thread blocks in await(), so state touched by both is behind a mutex or atomic. TestHost acts as
 * a host on top of the bed: it registers a lease over a control socket and then publishes
 * heartbeats on that connection.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "AccessService/Rendezvous/RendezvousService.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/MemoryServiceSocket.hpp"

// One rendezvous service on a virtual clock with an in-memory directory and
// relay, and the hosts and controllers that talk to it through in-memory
// sockets and direct calls of its HTTP handler.

namespace vantely::testing {

using namespace std::chrono_literals;

/// What the service granted and cancelled on the relay.
struct RecordedRelay {
    // Guards both lists, which the service fills from its callbacks and the test reads from its
    // own thread.
    std::mutex mutex;
    std::vector<service::RelaySessionGrant> grants;
    std::vector<UUID> cancelled;

    // The callbacks hold a pointer to this object, so it has to stay in place for as long as they
    // may be called. The third one takes a route and does nothing, so nothing is recorded for it.
    service::RelaySessions sessions() {
        return service::RelaySessions{
            [this](service::RelaySessionGrant grant) {
                std::lock_guard lock(mutex);
                grants.push_back(std::move(grant));
            },
            [this](const UUID& id) {
                std::lock_guard lock(mutex);
                cancelled.push_back(id);
            },
            [](const AccessRoute&) {}};
    }
};

/// Groups, shares and nonces in memory.
struct MemoryDirectory {
    std::mutex mutex;
    std::map<UUID, VerifiedDeviceGroup> groups;
    std::map<UUID, TemporaryInvitation> shares;
    // Each nonce seen, with the expiry it was first given. Entries are not removed, so a nonce
    // stays used for the life of the bed.
    std::map<UUID, std::int64_t> nonces;

    // The lookups are coroutines that reach this object through their closures, so the returned
    // ServiceDirectory has to stay alive while one is running.
    service::ServiceDirectory directory() {
        return service::ServiceDirectory{
            [this](const UUID& id) -> runtime::asio::awaitable<std::optional<VerifiedDeviceGroup>> {
                // The lock is held to the end of the coroutine, which works because nothing is
                // awaited in between. The result is copied out before the lock goes, so later
                // changes to the map do not reach the caller.
                std::lock_guard lock(mutex);
                auto found = groups.find(id);
                if (found == groups.end()) co_return std::nullopt;
                co_return found->second;
            },
            [this](const UUID& id) -> runtime::asio::awaitable<std::optional<TemporaryInvitation>> {
                std::lock_guard lock(mutex);
                auto found = shares.find(id);
                if (found == shares.end()) co_return std::nullopt;
                co_return found->second;
            },
            [this](const UUID& nonce, std::int64_t expiresAt) -> runtime::asio::awaitable<bool> {
                std::lock_guard lock(mutex);
                // True the first time a nonce is seen and false for a repeat, because emplace
                // leaves an existing entry alone. This is what turns a replayed request into a
                // refusal.
                co_return nonces.emplace(nonce, expiresAt).second;
            }};
    }
};

/// A paired group of one host Mac and one controller.
struct TestGroup {
    UUID id = UUID::random();
    UUID hostID = UUID::random();
    TestDevice host = TestDevice::make("Studio Mac");
    TestDevice controller = TestDevice::make("Phone", PairingDevice::Kind::iPhone);

    // Built from the same id and hostID that route() uses, so a request for that route finds this
    // group. The host device appears on its own and again in the device list beside the
    // controller.
    VerifiedDeviceGroup verified() const {
        return VerifiedDeviceGroup{id, host.device, hostID, 1, {host.device, controller.device}, {}, Bytes(32, 7)};
    }
    AccessRoute route() const { return AccessRoute{AccessRoute::Paired{id, hostID}}; }
};

class RendezvousTestBed {
public:
    // In seconds, as advance() adds whole seconds to it. A fixed start keeps results independent
    // of the machine's clock.
    static constexpr std::int64_t startWall = 1'800'000'000;

    // The groups are stored before the service is made, and the two routes are taken from the
    // service once it exists. The service gets callbacks that point into this object, so the bed
    // has to stay where it was built.
    explicit RendezvousTestBed(service::RendezvousLimits limits = {}) : limits_(limits) {
        store.groups.emplace(group.id, group.verified());
        store.groups.emplace(otherGroup.id, otherGroup.verified());
        service_ = std::make_unique<service::RendezvousService>(store.directory(), relay.sessions(), clock(), limits_);
        rendezvous = service_->rendezvousRoute();
        control = service_->controlRoute();
    }

    ~RendezvousTestBed() {
        // Cancels every handler before waiting for the first, then joins them while the thread and
        // the other members still exist. A handler left running would go on using members that are
        // being destroyed.
        for (auto& task : handlers_) task.cancel();
        for (auto& task : handlers_) awaitOn(thread.executor(), task.join());
    }

    service::ServiceClock clock() {
        // Sleeps go by the virtual clock and timestamps by the wall value. They are separate so
        // that a test can change the time of day without waking sleepers.
        return service::ServiceClock{virtualClock.clock(), [this] { return wall.load(); }};
    }

    std::int64_t now() const { return wall.load(); }

    /// Moves both clocks forward together.
    void advance(std::chrono::seconds by) {
        // The wall time moves first, so that a sleeper woken by the next line already reads the
        // new time.
        wall += by.count();
        virtualClock.advance(by);
    }

    /// Waits until `count` sleepers wait on the virtual clock (what the
    /// service waits on once it has done all it can do now).
    void settle(std::size_t count) {
        while (virtualClock.sleeperCount() < count) std::this_thread::sleep_for(1ms);
    }

    // Runs the work on the peer thread and blocks the calling test until it is done. Do not call
    // it while holding a mutex that the service's callbacks need.
    template <class T>
    T await(runtime::asio::awaitable<T> work) {
        return awaitOn(thread.executor(), std::move(work));
    }

    // --- requests ---------------------------------------------------------

    static RendezvousRequest request(const AccessRoute& route, const PairingDevice& device,
                                     RendezvousRequest::Operation operation, std::int64_t issuedAt) {
        // A random nonce on each call keeps separate requests from being taken for replays. To
        // test a replay, send the same signed request twice.
        return RendezvousRequest{route, device, std::move(operation), issuedAt, UUID::random(), std::nullopt,
                                 std::nullopt};
    }

    service::ServiceResponse post(const SignedPairing<RendezvousRequest>& signedRequest,
                                  std::optional<std::string> carriage = "1") {
        service::ServiceRequest httpRequest;
        httpRequest.target = "/v3/rendezvous";
        httpRequest.headers.emplace_back("content-type", "application/json");
        // An empty carriage leaves the header out altogether, which is a different case from
        // sending an unsupported value.
        if (carriage) httpRequest.headers.emplace_back("x-vantely-carriage", *carriage);
        httpRequest.body = PairingCrypto::canonicalJSON(signedRequest);
        httpRequest.remoteAddress = "198.20.0.30";
        return postBody(std::move(httpRequest));
    }

    // Calls the handler directly. The bed checks neither path nor size, so a 400 for an oversized
    // body comes from the handler itself.
    service::ServiceResponse postBody(service::ServiceRequest httpRequest) {
        return await(rendezvous.handle(std::move(httpRequest)));
    }

    /// The result of a request as the client's own check reads the reply.
    RendezvousResponse::Result exchange(const SignedPairing<RendezvousRequest>& signedRequest,
                                        std::optional<std::string> carriage = "1") {
        auto reply = post(signedRequest, std::move(carriage));
        // Refused requests pass through here as well: they too are expected to have status 200,
        // and the failure is thrown while the reply is checked against the signed payload.
        EXPECT_EQ(reply.status, 200u);
        EXPECT_LE(reply.body.size(), RendezvousResponse::maximumMessageBytes);
        auto response = coding::decodeJSON<RendezvousResponse>(
            std::string_view(reinterpret_cast<const char*>(reply.body.data()), reply.body.size()),
            RendezvousResponse::maximumMessageBytes);
        return response.answering(signedRequest.payload);
    }

    /// The failure a refused request is answered with.
    PairingError refusal(const SignedPairing<RendezvousRequest>& signedRequest) {
        // Expects exchange() to throw. If it returns normally, the test is marked as failed and
        // corruptState is only a value to return.
        try {
            exchange(signedRequest);
        } catch (const PairingFailure& failure) {
            return failure.code();
        }
        ADD_FAILURE() << "the request was not refused";
        return PairingError::corruptState;
    }

    // --- sockets ----------------------------------------------------------

    struct Connection {
        std::shared_ptr<MemoryServiceSocket> server;
        std::shared_ptr<MemoryServiceSocket> client;
    };

    /// A control socket on `index` whose handler runs until the socket ends.
    Connection connect(std::uint32_t index, std::string address = "198.20.0.10") {
        auto [server, client] = MemoryServiceSocket::pair(address);
        // The task is kept so that the destructor can cancel and join it. The handler starts on
        // its own, so the caller can go straight on to read the challenge.
        handlers_.push_back(runtime::spawn(thread.executor(), control.handle(server, index)));
        return Connection{server, client};
    }

    // Takes exactly one event off the socket and blocks until there is one. The other readers go
    // through here, so they have to be called in the order in which the service sends.
    service::SocketEvent receive(const Connection& connection) {
        return await(connection.client->receive(1 << 20));
    }

    /// The next message, which must be a data message.
    std::string receiveData(const Connection& connection) {
        auto event = receive(connection);
        auto* message = std::get_if<service::SocketMessage>(&event);
        // After a close there is no data to return, so the failure is recorded with the close code
        // and the caller gets an empty string.
        if (!message) {
            ADD_FAILURE() << "socket closed with " << std::get<service::SocketClosed>(event).code;
            return {};
        }
        EXPECT_TRUE(message->binary);
        return std::string(message->data.begin(), message->data.end());
    }

    /// The code the socket ends with; 0 when a message comes instead.
    std::uint16_t closeCode(const Connection& connection) {
        // Looks at one event only. A message that was still waiting is used up and reported as 0,
        // so read expected messages first.
        auto event = receive(connection);
        if (auto* closed = std::get_if<service::SocketClosed>(&event)) return closed->code;
        return 0;
    }

    void sendData(const Connection& connection, Bytes data) {
        await(connection.client->send(service::SocketMessage{true, std::move(data)}));
    }

    void sendText(const Connection& connection, std::string_view text) {
        await(connection.client->send(service::SocketMessage{false, bytesOf(text)}));
    }

    // For a connection that will register a lease. It has to be the first read, because the
    // challenge opens the conversation.
    RelayChallenge readChallenge(const Connection& connection) {
        return readHostControlChallenge(ControlSocketMessage{ControlSocketMessage::Kind::data, receiveData(connection)});
    }

    // Decodes the event without the checks a host makes on it. TestHost uses the stricter readers
    // where the order of events matters.
    HostControlEvent readEvent(const Connection& connection) {
        return coding::decodeJSON<HostControlEvent>(receiveData(connection), host_control::maximumEventBytes);
    }

    std::unique_ptr<service::RendezvousService> service_;

    PeerThread thread;
    runtime::VirtualClock virtualClock;
    // Atomic because the service reads it on the peer thread while the test changes it.
    std::atomic<std::int64_t> wall{startWall};
    MemoryDirectory store;
    RecordedRelay relay;
    TestGroup group;
    // A second group known to the same service, used for devices that are genuine but belong
    // elsewhere.
    TestGroup otherGroup;
    service::PostRoute rendezvous;
    service::SocketRoute control;

private:
    service::RendezvousLimits limits_;
    std::vector<runtime::Task<void>> handlers_;
};

/// A host's side of its control connection, checked as the host checks it.
class TestHost {
public:
    // Keeps references to the bed and the device, so both have to outlive the host. The route is
    // held by value.
    TestHost(RendezvousTestBed& bed, const TestDevice& device, AccessRoute route)
        : bed_(bed), device_(device), route_(std::move(route)) {}

    /// Challenge, registration with `open`, `ready` (accepted by the host's
    /// own check) and the first `refresh`.
    void registerLease() {
        // The socket is opened on the shard that the route maps to.
        connection = bed_.connect(static_cast<std::uint32_t>(route_.shardIndex()));
        auto challenge = bed_.readChallenge(connection);
        openRequest = RendezvousTestBed::request(route_, device_.device, RendezvousRequest::Open{leaseID}, bed_.now());
        // The registration is signed together with the challenge just read, so it cannot be
        // prepared before connecting.
        bed_.sendData(connection, runToEnd(signHostControlRegistration(device_.signer(), openRequest, challenge,
                                                                       bed_.now())));
        auto first = ControlSocketMessage{ControlSocketMessage::Kind::data, bed_.receiveData(connection)};
        readiness = acceptReady(readFirstControlEvent(first), leaseID, bed_.now());
        // The service sends a refresh right after ready. It has to be read here, or heartbeat()
        // would find it where it expects the published event.
        auto refresh = bed_.readEvent(connection);
        EXPECT_TRUE(std::holds_alternative<HostControlEvent::Refresh>(refresh.value));
    }

    SignedPairing<RendezvousRequest> heartbeatRequest(std::vector<DirectRouteCandidate> candidates,
                                                      std::optional<std::int64_t> carrierVersion = 1) {
        auto payload = RendezvousTestBed::request(
            route_, device_.device, RendezvousRequest::Heartbeat{leaseID, ++sequence, std::move(candidates)},
            bed_.now());
        // Set before signing, since a change made afterwards would not be covered by the
        // signature.
        payload.carrierVersion = carrierVersion;
        return device_.sign(payload);
    }

    /// Sends a heartbeat and checks the `published` answer as the host does.
    HostPresence heartbeat(std::vector<DirectRouteCandidate> candidates = {{"198.20.0.10", 50000}},
                           std::optional<std::int64_t> carrierVersion = 1) {
        auto beat = heartbeatRequest(std::move(candidates), carrierVersion);
        bed_.sendData(connection, PairingCrypto::canonicalJSON(beat));
        auto event = readLaterControlEvent(ControlSocketMessage{ControlSocketMessage::Kind::data,
                                                                bed_.receiveData(connection)});
        // Any event other than published records a failure and returns an empty presence, so the
        // caller carries on with default values.
        auto* published = std::get_if<HostControlEvent::Published>(&event.value);
        if (!published) {
            ADD_FAILURE() << "the heartbeat was not published";
            return {};
        }
        // Checks the answer against the very payload that was sent and this host's lease, so an
        // answer to another heartbeat would not do.
        checkPublished(published->value, beat.payload, leaseID);
        return published->value;
    }

    // Only the operation, without a signature. The caller picks the signer, which lets a test have
    // the controller try to withdraw the host's lease.
    RendezvousRequest::Operation withdrawal() const { return RendezvousRequest::Withdraw{leaseID}; }

    // Its sockets are null until registerLease() has run, so heartbeat() cannot be called before
    // it.
    RendezvousTestBed::Connection connection;
    RendezvousRequest openRequest;
    // Chosen by the host itself and used for opening, heartbeats and withdrawal, which ties them
    // to one lease.
    UUID leaseID = UUID::random();
    std::uint64_t sequence = 0;
    ControlReadiness readiness;

private:
    RendezvousTestBed& bed_;
    const TestDevice& device_;
    AccessRoute route_;
};

}  // namespace vantely::testing
