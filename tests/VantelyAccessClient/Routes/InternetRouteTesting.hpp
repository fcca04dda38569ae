#pragma once

// What the connect plans' tests put around a plan: a relay route that the
// test drives (its allocation, its tunnel's endpoint, its carriage path), a
// rendezvous transport that counts what it is asked, the signed direct offer
// of a host, a path policy that sends every direct dial to one loopback
// port, and real hosts (a paired listener and a temporary share) on loopback.

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Crypto/Hashing.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/PeerTLS/TemporaryLANNetworking.hpp"
#include "VantelyAccessClient/Routes/InternetPeerNetworking.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Routes/ScriptedRendezvous.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"

namespace vantely::testing {

using runtime::asio::awaitable;

/// Wall-clock seconds every plan of these tests lives at.
constexpr std::int64_t planNow = 1'800'000'000;

/// A relay route whose allocation and tunnel endpoint the test supplies; a
/// start or allocation still waiting fails with PeerTLSError::closed when
/// the carriage or the route closes.
class StandInRelayRoute final : public RelayControllerRoute {
public:
    // The parameter hides the member of the same name, so the initialiser moves from the parameter
    // into the const member.
    explicit StandInRelayRoute(RelayControllerRouteRequest request) : request(std::move(request)) {}

    // The count rises before the wait, so a test can see that the plan asked while the answer is
    // still held back.
    awaitable<RelayAllocation> allocation() override {
        ++allocations;
        auto waiting = allocation_.wait();
        RelayAllocation allocation = co_await std::move(waiting);
        co_return allocation;
    }
    awaitable<net::HostPortEndpoint> start(bool carriageOnlyOnFailure) override {
        ++starts;
        // Holds the argument of the latest start only; `starts` tells whether there was more than
        // one.
        startedCarriageOnly = carriageOnlyOnFailure;
        auto waiting = endpoint_.wait();
        net::HostPortEndpoint endpoint = co_await std::move(waiting);
        co_return endpoint;
    }
    // Fails only the wait for the endpoint. An allocation still pending stays pending until it is
    // answered or close() fails it.
    void closeCarriage() override {
        ++carriageCloses;
        endpoint_.fail(peerTLSClosed());
    }
    // Both waits are failed before the mutex is taken, so the waiters are not failed under the
    // lock. Dropping the observer together with setting closed_ means that a reportPath() that
    // locks later finds nobody to call.
    void close() override {
        ++closes;
        endpoint_.fail(peerTLSClosed());
        allocation_.fail(peerTLSClosed());
        std::lock_guard lock(mutex_);
        closed_ = true;
        observer_ = nullptr;
    }
    // Stores the observer and reads the last path under one lock. A path reported at the same time
    // is therefore either returned here or delivered to the new observer, and cannot fall between
    // the two. An empty result means either that the route is closed or that no path was reported
    // yet. A second observer replaces the first.
    std::optional<PeerCarriagePath> observeCarriagePath(CarriagePathObserver observer) override {
        std::lock_guard lock(mutex_);
        if (closed_) return std::nullopt;
        observer_ = std::move(observer);
        return path_;
    }

    // The two waits are completed independently, so a test can let the allocation succeed while
    // the start hangs, or fail one and answer the other.
    void answerAllocation(RelayAllocation allocation) { allocation_.resume(std::move(allocation)); }
    void failAllocation(std::exception_ptr error) { allocation_.fail(std::move(error)); }
    void answerStart(net::HostPortEndpoint endpoint) { endpoint_.resume(std::move(endpoint)); }
    void failStart(std::exception_ptr error) { endpoint_.fail(std::move(error)); }
    /// The tunnel moved to `path`: the observer hears it outside the lock.
    void reportPath(PeerCarriagePath path) {
        // The observer is copied under the lock and called after it is released. An observer that
        // calls observeCarriagePath() would otherwise lock the same non-recursive mutex twice. The
        // price is that a call already copied can still arrive just after close() has returned.
        CarriagePathObserver observer;
        {
            std::lock_guard lock(mutex_);
            path_ = path;
            observer = observer_;
        }
        if (observer) observer(path);
    }

    // Const after construction, so it can be read from any thread without the mutex.
    const RelayControllerRouteRequest request;
    // The counters are atomic because the test may read them on another thread than the one
    // running the plan; they are not covered by mutex_.
    std::atomic<int> allocations{0};
    std::atomic<int> starts{0};
    std::atomic<bool> startedCarriageOnly{false};
    std::atomic<int> carriageCloses{0};
    std::atomic<int> closes{0};

private:
    // One completion per route, not per call: two calls of allocation() wait on the same object,
    // and likewise two calls of start().
    runtime::Completion<RelayAllocation> allocation_;
    runtime::Completion<net::HostPortEndpoint> endpoint_;
    std::mutex mutex_;
    // mutex_ guards closed_, path_ and observer_, which have to change together for
    // observeCarriagePath() and reportPath() to agree.
    bool closed_ = false;
    std::optional<PeerCarriagePath> path_;
    CarriagePathObserver observer_;
};

/// Makes stand-in relay routes, each set up by `setUp`, and keeps them.
class StandInRelayRoutes {
public:
    using SetUp = std::function<void(StandInRelayRoute&)>;

    explicit StandInRelayRoutes(SetUp setUp = nullptr) : state_(std::make_shared<State>()) {
        // Written before any factory can be handed out, which is why the factory reads it without
        // the mutex.
        state_->setUp = std::move(setUp);
    }

    // The factory shares the state rather than pointing at this object, so it stays usable after
    // the object is gone and its routes still land in the same list.
    RelayControllerRoute::Factory factory() const {
        return [state = state_](RelayControllerRouteRequest request) -> std::shared_ptr<RelayControllerRoute> {
            auto route = std::make_shared<StandInRelayRoute>(std::move(request));
            // Runs before the route is recorded and outside the lock. A route found through made()
            // has therefore been set up already, and a set-up that itself calls made() does not
            // deadlock; it just does not find its own route yet.
            if (state->setUp) state->setUp(*route);
            std::lock_guard lock(state->mutex);
            state->made.push_back(route);
            return route;
        };
    }
    std::vector<std::shared_ptr<StandInRelayRoute>> made() const {
        std::lock_guard lock(state_->mutex);
        return state_->made;
    }
    /// The one route made so far (fails the test otherwise).
    std::shared_ptr<StandInRelayRoute> only() const {
        auto routes = made();
        // EXPECT_EQ records the failure but does not stop the test. With no route the caller gets
        // null, and with two it gets the first.
        EXPECT_EQ(routes.size(), 1u);
        return routes.empty() ? nullptr : routes.front();
    }

private:
    struct State {
        // Guards `made` only.
        std::mutex mutex;
        SetUp setUp;
        std::vector<std::shared_ptr<StandInRelayRoute>> made;
    };
    std::shared_ptr<State> state_;
};

/// A rendezvous transport that refuses every request and counts them.
struct CountingRendezvous {
    // Shared by pointer, so copies of this struct and the transports made from it all add to the
    // same count.
    std::shared_ptr<std::atomic<int>> sends = std::make_shared<std::atomic<int>>(0);

    RendezvousTransport transport(TransportTestPolicy policy = TransportTestPolicy::defaultPolicy()) const {
        auto transport = scriptedRendezvous(
            [sends = sends](SignedPairing<RendezvousRequest>) -> awaitable<RendezvousResponse::Result> {
                ++*sends;
                throw PairingFailure(PairingError::unavailable);
            });
        transport.testPolicy = policy;
        return transport;
    }
};

/// A relay allocation carrying `host`'s signed direct offer for `route`: a
/// heartbeat (sequence 7) publishing `candidates`, seen by the service at
/// the first candidate's address.
inline RelayAllocation allocationOffering(const TestDevice& host, const AccessRoute& route,
                                          std::vector<DirectRouteCandidate> candidates) {
    // One lease joins the heartbeat and the presence built from it. The candidates must not be
    // empty, because the offer's observed address is taken from the first one.
    UUID leaseID = UUID::random();
    RendezvousRequest heartbeat{route,          host.device, RendezvousRequest::Heartbeat{leaseID, 7, candidates},
                                planNow,        UUID::random(), std::nullopt, std::nullopt};
    // The presence lapses 60 seconds after planNow, at 1'800'000'060, the same second as the
    // allocation itself.
    HostPresence presence{host.sign(heartbeat), leaseID, planNow + 60};
    // Fields not assigned below keep their defaults. In particular `route` goes only into the
    // signed heartbeat, not into the allocation's own request.
    RelayAllocation allocation;
    allocation.presence = presence;
    allocation.sessionID = UUID::random();
    // The ticket has the right length but filler content.
    allocation.ticket = Bytes(RelayAllocation::ticketSize, 1);
    allocation.expiresAt = planNow + 60;
    allocation.directOffer = DirectRouteOffer{presence, candidates.front().address, std::nullopt};
    return allocation;
}

/// Every direct dial goes to `target` over any path; the lease never changes.
inline DirectNetworkPolicy policyDiallingOnly(net::HostPortEndpoint target) {
    // The target is copied into each closure, so the policy does not depend on the caller's
    // variable. The candidate is ignored, which lets an offer publish an address that nothing
    // listens on and still reach the test host. The coroutine lambdas read their captures from the
    // closure object, so that object must live until the awaitable it returned has finished.
    return DirectNetworkPolicy{[target](std::function<void()>) -> awaitable<DirectPathLease> {
        co_return DirectPathLease{
            [target](DirectRouteCandidate) -> awaitable<DirectDial> {
                // The predicate takes whatever path the connection turns out to use, so loopback
                // is not turned down here.
                co_return DirectDial{false, target, [](const net::TransportPath&) { return true; }};
            },
            [] { return true; }, [] {}};
    }};
}

/// A device with its signing key and the TLS identity made from it.
struct TestPeer {
    TestDevice device;
    // make() initialises only `device`, and this initialiser then derives the identity from its
    // key. That works because `device` is declared first; swapping the two members would read a
    // key that does not exist yet.
    PeerTLSIdentity tls{device.key};

    static TestPeer make(std::string name, PairingDevice::Kind kind = PairingDevice::Kind::mac) {
        return TestPeer{TestDevice::make(std::move(name), kind)};
    }
    // Captures a copy of the identity, so the provider may be used after the peer is gone.
    PairedLANPeerRequest::IdentityProvider identityProvider() const {
        return [tls = tls]() -> awaitable<PeerTLSIdentity> { co_return tls; };
    }
};

// The dynamic port range, which keeps test hosts off registered ports. The port actually taken is
// known only after start().
constexpr PeerTLSListener::PortRange hostPorts{49152, 65535};

/// A paired host listening on loopback for one controller: it reads the
/// hello, keeps the channel binding it computes, then echoes.
class PairedTestHost {
public:
    TestPeer host = TestPeer::make("Host Mac");
    TestPeer controller = TestPeer::make("Controller iPad", PairingDevice::Kind::iPad);
    UUID groupID = UUID::random();

    // Built anew on each call from the same members, so every request names the same group and
    // devices. start() takes its exporter context from here as well; if the two contexts differed,
    // host and controller would derive different bindings from one connection.
    PairedLANPeerRequest request() const {
        return PairedLANPeerRequest{
            groupID,
            host.device.device.id,
            host.device.device,
            controller.device.device,
            controller.device.signer(),
            false,
            HostTLSChannelBinding::context(groupID, host.device.device.id, controller.device.device.id,
                                           HostAccessRealm::user),
            std::string(defaults::pairedApplicationProtocol),
            std::string(HostTLSChannelBinding::exporterLabel),
        };
    }

    void start(runtime::testing::TestLoop& loop) {
        std::string protocol(defaults::pairedApplicationProtocol);
        Bytes context = request().exporterContext;
        PeerTLSListener::Configuration configuration;
        configuration.ports = hostPorts;
        configuration.applicationProtocol = protocol;
        configuration.loopbackOnly = true;
        configuration.allowsDirectTCP = [] { return true; };
        // The closures capture copies and never `this`, so replacing `host` or `controller` after
        // start() does not change what the listener accepts.
        configuration.parameters = [tls = host.tls, protocol, controllerKey = controller.device.device.publicKey]()
            -> awaitable<std::shared_ptr<net::TLSParameters>> {
            // The handshake admits one key only, that of `controller`; another device's key is
            // turned down before any hello is read.
            co_return PeerTLSOptions::parameters(tls, protocol,
                                                 [controllerKey](const Bytes& key) { return key == controllerKey; });
        };
        // The binding is recorded after the hello and before the echo starts. A test that has
        // received an echo can therefore count on finding the binding in admitted().
        configuration.accept = [admitted = admitted_, context](std::shared_ptr<PeerTLSConnection> connection) -> awaitable<void> {
            auto stream = connection->gatewayStream();
            auto reading = PeerTLSHello::receive(stream);
            PeerTLSHello hello = co_await std::move(reading);
            Bytes material = connection->exportKeyingMaterial(HostTLSChannelBinding::exporterLabel, context);
            // Keeps the SHA-256 of the exported material, not the material itself, so a comparison
            // has to use the hashed form.
            admitted->withLock([&](std::vector<Bytes>& bindings) { bindings.push_back(crypto::sha256(material)); });
            co_await echo(stream);
        };
        configuration.onClose = [] {};
        // Stored before it is started, so the destructor closes the listener even when start()
        // throws.
        listener_ = PeerTLSListener::create(std::move(configuration));
        loop.run(listener_->start());
    }
    // Needs a finished start(): before that there is no listener to ask and no port to read.
    net::HostPortEndpoint endpoint() const { return {"127.0.0.1", *listener_->boundPort()}; }
    /// The channel bindings of the controllers admitted so far.
    std::vector<Bytes> admitted() const {
        return admitted_->withLock([](const std::vector<Bytes>& bindings) { return bindings; });
    }

    ~PairedTestHost() {
        // No listener exists when the test never called start(). Handlers still running keep the
        // list of bindings alive through their own pointer.
        if (listener_) listener_->close();
    }

private:
    std::shared_ptr<runtime::LockedState<std::vector<Bytes>>> admitted_ =
        std::make_shared<runtime::LockedState<std::vector<Bytes>>>();
    std::shared_ptr<PeerTLSListener> listener_;
};

/// A temporary share on loopback whose sessions echo, keeping every guest's binding.
class GuestTestHost {
public:
    TestInvitation share;
    TestPeer guest = TestPeer::make("Guest iPhone", PairingDevice::Kind::iPhone);

    TemporaryGuestRouteRequest request() const { return requestFor(share.signedInvitation); }
    // Takes the invitation separately, so a test can present one other than the share's own while
    // the guest's device, signer and TLS identity stay the same.
    TemporaryGuestRouteRequest requestFor(SignedPairing<TemporaryInvitation> invitation) const {
        return TemporaryGuestRouteRequest::make(std::move(invitation), guest.device.device, guest.device.signer(),
                                                guest.tls);
    }

    void start(runtime::testing::TestLoop& loop) {
        auto request = TemporaryHostRouteRequest::make(
            share.signedInvitation, share.host.signer(),
            [admitted = admitted_](GatewayByteStream stream, TemporaryGatewayPeerIdentity identity) -> awaitable<void> {
                // The binding arrives ready-made with the peer's identity, whereas PairedTestHost
                // exports and hashes it itself. It is again stored before the echo starts.
                admitted->withLock([&](std::vector<Bytes>& bindings) { bindings.push_back(identity.channelBinding); });
                co_await echo(std::move(stream));
            });
        auto identity = [tls = PeerTLSIdentity(share.host.key)]() -> awaitable<PeerTLSIdentity> { co_return tls; };
        // Kept in the member before the route starts, so the destructor can close admission even
        // if starting fails.
        preparation_ = TemporaryLANNetworking::prepareHost(std::move(request), hostPorts, identity, true,
                                                           [] { return true; }, nullptr);
        loop.run(preparation_->route.start());
    }
    // Valid only after start(), which fills preparation_ and waits for the route to be up.
    net::HostPortEndpoint endpoint() const { return {"127.0.0.1", *preparation_->listener->boundPort()}; }
    std::vector<Bytes> admitted() const {
        return admitted_->withLock([](const std::vector<Bytes>& bindings) { return bindings; });
    }

    ~GuestTestHost() {
        if (preparation_) preparation_->route.closeAdmission();
    }

private:
    std::shared_ptr<runtime::LockedState<std::vector<Bytes>>> admitted_ =
        std::make_shared<runtime::LockedState<std::vector<Bytes>>>();
    std::optional<TemporaryLANNetworking::HostPreparation> preparation_;
};

/// Every selection `onPath` heard, in order.
class HeardPaths {
public:
    InternetPeerNetworking::OnPath onPath() const {
        // The closure holds the list itself, so a selection reported after this object is gone is
        // still stored without harm.
        return [heard = heard_](const InternetRouteSelection& selection) {
            heard->withLock([&](std::vector<InternetRouteSelection>& all) { all.push_back(selection); });
        };
    }
    std::vector<InternetRouteSelection> heard() const {
        return heard_->withLock([](const std::vector<InternetRouteSelection>& all) { return all; });
    }

private:
    std::shared_ptr<runtime::LockedState<std::vector<InternetRouteSelection>>> heard_ =
        std::make_shared<runtime::LockedState<std::vector<InternetRouteSelection>>>();
};

/// The route-attempt spans recorded through `recorder()`.
class SpanLog {
public:
    struct Span {
        RouteAttemptDiagnostics::Transport transport;
        std::optional<std::int64_t> candidateIndex;
        /// How it ended; nothing while it runs.
        std::optional<RouteAttemptDiagnostics::End> end;
        // Counts the ending events, so that a test can tell a span that ended once from one that
        // ended twice.
        int ends = 0;
    };

    RouteAttemptSpan::Recorder recorder() const {
        // Stores raw events only; they are grouped into spans when spans() is called.
        return [events = events_](const AccessDiagnosticEvent& event) {
            events->withLock([&](std::vector<AccessDiagnosticEvent>& all) { all.push_back(event); });
        };
    }
    /// In the order they began; discovery reports are no spans.
    std::vector<Span> spans() const {
        // Works on a copy, so the grouping below does not hold up a recorder on another thread.
        auto events = events_->withLock([](const std::vector<AccessDiagnosticEvent>& all) { return all; });
        // A vector searched by attempt identifier, not a map, because the result has to keep the
        // order in which the attempts first appeared.
        std::vector<std::pair<UUID, Span>> spans;
        for (const auto& event : events) {
            if (!event.routeAttempt || event.outcome == AccessDiagnosticEvent::Outcome::changed) continue;
            const auto& attempt = *event.routeAttempt;
            auto found = std::find_if(spans.begin(), spans.end(), [&](const auto& span) { return span.first == event.attempt; });
            if (found == spans.end()) {
                spans.push_back({event.attempt, Span{attempt.transport, attempt.candidateIndex, std::nullopt, 0}});
                // push_back may move the elements, so the iterator is taken afresh.
                found = spans.end() - 1;
            }
            // A later end overwrites the earlier one but is still counted: a beginning followed by
            // two ends gives one span with the last end and `ends` at 2. An attempt whose first
            // event already carries an end becomes a span with `ends` at 1.
            if (attempt.end) {
                found->second.end = attempt.end;
                ++found->second.ends;
            }
        }
        std::vector<Span> result;
        for (auto& span : spans) result.push_back(span.second);
        return result;
    }
private:
    std::shared_ptr<runtime::LockedState<std::vector<AccessDiagnosticEvent>>> events_ =
        std::make_shared<runtime::LockedState<std::vector<AccessDiagnosticEvent>>>();
};

/// Whether the stream answers `text` with the same bytes.
inline bool echoes(runtime::testing::TestLoop& loop, const GatewayByteStream& stream, const std::string& text) {
    // A failed send, a closed stream and a short answer that throws all count as no echo, so
    // callers can assert on one boolean.
    try {
        loop.run(stream.sendChunk(bytesOf(text), GatewayWritePermit::unrestricted()));
        return loop.run(stream.receiveExactly(text.size())) == bytesOf(text);
    } catch (...) {
        return false;
    }
}

}  // namespace vantely::testing
