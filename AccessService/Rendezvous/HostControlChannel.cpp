/*
 * Runs one coroutine per accepted socket: it sends a random challenge, waits for a single
 * registration, has it checked, and then either holds a lease or answers a probe. While a lease is
 * held, two loops race on the socket, one reading heartbeats and one watching the clocks; the
 * first to finish ends the lease. They share only the time the host was last heard, kept as an
 * atomic tick count. The lease enters the registry before the host is told it is ready, and a
 * scope guard takes it out again by token, so a socket that was already replaced cannot remove its
 * successor's lease.
 */
#include "AccessService/Rendezvous/HostControlChannel.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "AccessService/Rendezvous/HostControlChecks.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/Race.hpp"

namespace vantely::service {
namespace {

using namespace std::chrono_literals;

// Turns an instant into a plain integer so that it fits the atomic which the two lease loops
// share.
std::int64_t controlTicks(runtime::ContinuousInstant instant) { return instant.time_since_epoch().count(); }

// Inverse of controlTicks: the count must be in the continuous clock's own duration unit, as
// controlTicks produces it.
runtime::ContinuousInstant controlInstant(std::int64_t ticks) {
    return runtime::ContinuousInstant(runtime::ContinuousClock::duration(ticks));
}

/// Sends one record as a data message; false once the socket has closed.
template <class Record>
asio::awaitable<bool> controlSend(const std::shared_ptr<ServiceSocket>& socket, const Record& record) {
    // `true` marks the message as data, the kind controlDecode demands of the host in return.
    SocketMessage message{true, bytesOf(coding::canonicalJSON(record))};
    try {
        co_await socket->send(std::move(message));
    } catch (const std::system_error&) {
        // Only a system_error becomes false, which tells the caller to stop quietly; other
        // exceptions pass through.
        co_return false;
    }
    co_return true;
}

// Counterpart of controlSend for plain text, used for the pong; it reports a closed socket in the
// same way.
asio::awaitable<bool> controlSendText(const std::shared_ptr<ServiceSocket>& socket, std::string_view text) {
    SocketMessage message{false, bytesOf(text)};
    try {
        co_await socket->send(std::move(message));
    } catch (const std::system_error&) {
        co_return false;
    }
    co_return true;
}

// The view borrows the bytes without copying, so `data` must outlive it unchanged.
std::string_view controlText(const Bytes& data) {
    return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
}

/// Decodes a data message sent by the host; a text message or JSON of
/// another shape is `invalidProof`.
template <class Record>
Record controlDecode(const SocketMessage& message) {
    // The message kind is checked before parsing, so a text message is refused even when it holds
    // valid JSON.
    require(message.binary, PairingError::invalidProof);
    try {
        return coding::decodeJSON<Record>(controlText(message.data), maximumHostControlMessageBytes);
    } catch (const coding::DecodingError&) {
        // Turning the decoding error into a pairing failure lets callers handle malformed and
        // refused messages with one catch.
        fail(PairingError::invalidProof);
    }
}

/// The next message, or nothing when the socket ended or `window` passed
/// first (then the socket is closed as a violation).
asio::awaitable<std::optional<SocketMessage>> controlReceiveWithin(const std::shared_ptr<ServiceSocket>& socket,
                                                                   runtime::Clock clock,
                                                                   runtime::Clock::duration window) {
    // Both lambdas are coroutines and take what they need as parameters: the coroutine frame keeps
    // parameters, while captures would live only in the lambda object.
    auto receiving = [](std::shared_ptr<ServiceSocket> socket) -> asio::awaitable<std::optional<SocketMessage>> {
        SocketEvent event = co_await socket->receive(maximumHostControlMessageBytes);
        // An event that is not a message means there is nothing more to read, and it becomes an
        // empty result.
        if (auto* message = std::get_if<SocketMessage>(&event)) co_return std::move(*message);
        co_return std::nullopt;
    };
    auto expiring = [](std::shared_ptr<ServiceSocket> socket, runtime::Clock clock,
                       runtime::Clock::duration window) -> asio::awaitable<std::optional<SocketMessage>> {
        auto sleeping = clock.sleep(window);
        co_await std::move(sleeping);
        // Closing here means the caller need not tell a timeout from an ended socket: on an empty
        // result it just returns.
        socket->close(websocket_close::policyViolation);
        co_return std::nullopt;
    };
    std::vector<asio::awaitable<std::optional<SocketMessage>>> contenders;
    contenders.push_back(receiving(socket));
    contenders.push_back(expiring(socket, std::move(clock), window));
    auto racing = runtime::race(std::move(contenders));
    std::optional<SocketMessage> message = co_await std::move(racing);
    co_return message;
}

/// Releases the lease when the socket that holds it ends, however it ends.
class ControlLeaseRelease {
public:
    // Create it only once open() has returned the token, because the destructor releases whatever
    // lease that token names.
    ControlLeaseRelease(std::shared_ptr<HostPresenceRegistry> registry, AccessRoute route, std::uint64_t token)
        : registry_(std::move(registry)), route_(std::move(route)), token_(token) {}
    // Runs on each way out of the scope, exceptions included. If token 1 was replaced by token 2,
    // releasing 1 finds 2 on the route and changes nothing.
    ~ControlLeaseRelease() { registry_->release(route_, token_); }
    // A copy would release the lease as soon as the first of the two was destroyed, while the
    // socket still held it.
    ControlLeaseRelease(const ControlLeaseRelease&) = delete;
    ControlLeaseRelease& operator=(const ControlLeaseRelease&) = delete;

private:
    std::shared_ptr<HostPresenceRegistry> registry_;
    AccessRoute route_;
    std::uint64_t token_;
};

}  // namespace

// The limits are clamped once here, so the methods use them without checking ranges again.
HostControlChannel::HostControlChannel(ServiceDirectory directory, ServiceClock clock, RendezvousLimits limits,
                                       std::shared_ptr<HostPresenceRegistry> registry)
    : directory_(std::move(directory)),
      clock_(std::move(clock)),
      limits_(limits.clamped()),
      registry_(std::move(registry)) {}

asio::awaitable<void> HostControlChannel::serve(std::shared_ptr<ServiceSocket> socket, std::uint32_t index) const {
    // Each socket gets a fresh nonce, and the registration's proof must repeat it, so a
    // registration made for one socket does not pass on another.
    RelayChallenge challenge{RelayChallenge::hostControlVersion, randomBytes(RelayChallenge::nonceSize)};
    bool challenged = co_await controlSend(socket, challenge);
    if (!challenged) co_return;
    auto receiving = controlReceiveWithin(socket, clock_.continuous, limits_.registration);
    std::optional<SocketMessage> message = co_await std::move(receiving);
    // There is nothing left to close: either the socket ended or the expired window has closed it.
    if (!message) co_return;
    std::optional<HostControlRegistration> registration;
    // Decoding fills `registration` before the checks run, so a refusal by those checks has to
    // empty it again; the test below relies on that.
    try {
        registration = controlDecode<HostControlRegistration>(*message);
        co_await admitControlRegistration(directory_, *registration, challenge.nonce, index, clock_.wallSeconds());
    } catch (const PairingFailure&) {
        registration.reset();
    }
    if (!registration) {
        socket->close(websocket_close::policyViolation);
        co_return;
    }
    // Admission lets through only `Open` and `ObserveSource`, so the other branch can take the
    // request to be a probe.
    if (std::holds_alternative<RendezvousRequest::Open>(registration->request.payload.operation)) {
        co_await holdLease(std::move(socket), std::move(*registration));
    } else {
        co_await answerProbe(std::move(socket), std::move(*registration));
    }
}

asio::awaitable<void> HostControlChannel::holdLease(std::shared_ptr<ServiceSocket> socket,
                                                    HostControlRegistration registration) const {
    // receiveHeartbeats borrows this reference, so `registration` has to stay in place until the
    // race below is over.
    const RendezvousRequest& request = registration.request.payload;
    UUID leaseID = std::get<RendezvousRequest::Open>(request.operation).leaseID;
    // The lease's end is kept twice: in wall-clock seconds for the records others read, and on the
    // continuous clock for closing the socket. A wall-clock adjustment therefore does not move the
    // moment of closing.
    std::int64_t expiresAt = clock_.wallSeconds() + limits_.leaseSeconds;
    auto leaseEnd = clock_.continuous.now() + std::chrono::seconds(limits_.leaseSeconds);
    HostLeaseOpening opening{request.route, request.device, leaseID, expiresAt, socket->remoteAddress(), socket};
    // Opened before `ready` is sent, so a heartbeat sent in reply finds its lease in the registry.
    auto opened = registry_->open(std::move(opening));
    // The older socket's handler will still run its own release, but with the old token, which no
    // longer matches.
    if (opened.replaced) opened.replaced->close(websocket_close::normal);
    // From here on, each return gives the lease back, including those after a failed send.
    ControlLeaseRelease release(registry_, request.route, opened.token);

    HostControlEvent::Ready ready;
    ready.leaseID = leaseID;
    ready.expiresAt = expiresAt;
    ready.observedAddress = socket->remoteAddress();
    ready.directIPv6 = true;
    ready.sourceObservations = true;
    ready.carrierVersion = host_control::supportedCarrierVersion;
    const HostControlEvent readyEvent{std::move(ready)};
    bool readied = co_await controlSend(socket, readyEvent);
    if (!readied) co_return;
    // A heartbeat at once, so the host is present before the first period ends.
    const HostControlEvent refreshEvent{HostControlEvent::Refresh{}};
    bool refreshed = co_await controlSend(socket, refreshEvent);
    if (!refreshed) co_return;

    // Starts at the present moment, so a host that has not yet spoken gets a full idle period.
    // Both loops hold the pointer.
    auto lastHeard = std::make_shared<std::atomic<std::int64_t>>(controlTicks(clock_.continuous.now()));
    std::vector<asio::awaitable<void>> loops;
    loops.push_back(receiveHeartbeats(socket, request, opened.token, expiresAt, lastHeard));
    loops.push_back(keepTime(socket, leaseEnd, lastHeard));
    // Either loop returning is enough to end the lease: the reader on a closed socket, a violation
    // or a lost lease, the timekeeper on a deadline or a failed send.
    auto racing = runtime::race(std::move(loops));
    co_await std::move(racing);
}

// Reads messages one at a time and answers each before reading the next. A ping gets a pong and
// anything else must be a valid heartbeat; a valid one goes to the registry and is then confirmed
// with `published`.
asio::awaitable<void> HostControlChannel::receiveHeartbeats(std::shared_ptr<ServiceSocket> socket,
                                                            const RendezvousRequest& registered, std::uint64_t token,
                                                            std::int64_t leaseExpiresAt,
                                                            std::shared_ptr<std::atomic<std::int64_t>> lastHeard) const {
    UUID leaseID = std::get<RendezvousRequest::Open>(registered.operation).leaseID;
    // The first heartbeat carries 1, and the count moves on only after one is admitted. After 1
    // and 2, a repeated 2 or an early 4 is refused because 3 is expected.
    std::uint64_t expectedSequence = 1;
    while (true) {
        SocketEvent event = co_await socket->receive(maximumHostControlMessageBytes);
        auto* message = std::get_if<SocketMessage>(&event);
        if (!message) co_return;
        // Stored before the message is examined, so pings push the idle deadline back as
        // heartbeats do.
        lastHeard->store(controlTicks(clock_.continuous.now()));
        if (!message->binary && controlText(message->data) == host_control::pingText) {
            bool ponged = co_await controlSendText(socket, host_control::pongText);
            if (!ponged) co_return;
            // A ping leaves the expected sequence untouched.
            continue;
        }
        std::optional<SignedPairing<RendezvousRequest>> heartbeat;
        // One clock reading serves both the admission checks and the expiry reported below, even
        // though admission may suspend in between.
        std::int64_t now = clock_.wallSeconds();
        try {
            heartbeat = controlDecode<SignedPairing<RendezvousRequest>>(*message);
            co_await admitHeartbeat(directory_, *heartbeat, registered, expectedSequence, now);
        } catch (const PairingFailure&) {
            // As in serve, decoding may have succeeded before admission refused, so the value is
            // emptied.
            heartbeat.reset();
        }
        if (!heartbeat) {
            socket->close(websocket_close::policyViolation);
            co_return;
        }
        ++expectedSequence;
        // False means the lease was replaced or withdrawn while this heartbeat was being checked,
        // so no `published` goes out. The registry gets a copy, because the original is moved into
        // the event below.
        if (!registry_->publish(registered.route, token, *heartbeat)) co_return;
        // Presence never outlasts the lease. With a lease ending at 1000 and 45 presence seconds,
        // a heartbeat at 900 is present until 945, and one at 980 until 1000.
        const HostControlEvent publishedEvent{HostControlEvent::Published{
            HostPresence{std::move(*heartbeat), leaseID, std::min(leaseExpiresAt, now + limits_.presenceSeconds)}}};
        bool published = co_await controlSend(socket, publishedEvent);
        if (!published) co_return;
    }
}

// Closes the socket when the host falls silent or the lease runs out, and sends the periodic
// refresh. Each round compares the three deadlines with the clock, then sleeps until the nearest.
asio::awaitable<void> HostControlChannel::keepTime(std::shared_ptr<ServiceSocket> socket,
                                                   runtime::ContinuousInstant leaseEnd,
                                                   std::shared_ptr<std::atomic<std::int64_t>> lastHeard) const {
    // The first refresh is a whole period away because holdLease has just sent one.
    auto nextRefresh = clock_.continuous.now() + limits_.refresh;
    while (true) {
        auto now = clock_.continuous.now();
        // Read anew each round, since the reading loop moves it while this one sleeps.
        auto idleDeadline = controlInstant(lastHeard->load()) + limits_.idle;
        // Tested before the lease's end, so when both have passed the host sees goingAway rather
        // than normal.
        if (now >= idleDeadline) {
            socket->close(websocket_close::goingAway);
            co_return;
        }
        if (now >= leaseEnd) {
            socket->close(websocket_close::normal);
            co_return;
        }
        if (now >= nextRefresh) {
            const HostControlEvent refreshEvent{HostControlEvent::Refresh{}};
            bool refreshed = co_await controlSend(socket, refreshEvent);
            if (!refreshed) co_return;
            nextRefresh = now + limits_.refresh;
        }
        // If the host speaks during the sleep, the loop still wakes at the old deadline, computes
        // a later one and sleeps again. Heard at 0 with an idle limit of 90, then again at 10, it
        // has until 100.
        auto due = std::min({idleDeadline, leaseEnd, nextRefresh});
        auto sleeping = clock_.continuous.sleep(due - now);
        co_await std::move(sleeping);
    }
}

// Answers one probe and opens no lease: the probe must name the lease that is current for its
// route, which another socket holds.
asio::awaitable<void> HostControlChannel::answerProbe(std::shared_ptr<ServiceSocket> socket,
                                                      HostControlRegistration registration) const {
    const RendezvousRequest& request = registration.request.payload;
    const auto& observe = std::get<RendezvousRequest::ObserveSource>(request.operation);
    std::int64_t now = clock_.wallSeconds();
    // Trusted from the earlier of the request's issue and now, so neither a
    // host clock ahead nor one behind takes it past what it accepts.
    std::int64_t expiresAt = std::min(now, request.issuedAt) + limits_.observationSeconds;
    // With 30 observation seconds and now at 1000, a request issued at 990 gives 1020 and one
    // issued at 1005 gives 1030. One issued at 960 gives 990, already past, and is refused.
    if (expiresAt <= now || !registry_->holdsLease(request.route, observe.leaseID)) {
        socket->close(websocket_close::policyViolation);
        co_return;
    }
    // The address is the one the service sees on the socket; the request supplies only the ports.
    DirectSourceObservation observation{registration.request, socket->remoteAddress(), expiresAt};
    // Controllers refuse an offer holding an observation they cannot use:
    // keep only those whose every candidate is public.
    bool usable = std::all_of(observe.ports.begin(), observe.ports.end(), [&](std::uint16_t port) {
        // Each port is paired with the same observed address, and a single candidate that is not
        // public keeps the whole observation out of the registry.
        return DirectRouteCandidate{observation.address, port}.isPublic();
    });
    // Stores a copy and checks the lease again under the lock, since it may have changed since
    // holdsLease. The host gets its answer whether or not the observation was kept.
    if (usable) registry_->observe(request.route, observe.leaseID, observation);
    const HostControlEvent observedEvent{HostControlEvent::SourceObserved{std::move(observation)}};
    bool answered = co_await controlSend(socket, observedEvent);
    // A failed send means the socket has already closed.
    if (answered) socket->close(websocket_close::normal);
}

}  // namespace vantely::service
