/*
 * Runs one IPv6 UDP socket for sending and background receiving. A reader coroutine drains it in
 * bounded passes, maps each sender back through the address translation and queues the datagrams
 * for the consumer; sends translate the destination first. Receives, sends and close() share the
 * `closed` flag under the state lock, so the descriptor is not used once the flag is set. The
 * reader closes the descriptor as its last step. Objects must come from open(), which starts the
 * reader once a shared pointer owns them.
 */
#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"

#include <boost/asio/post.hpp>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

// Both error groups only sort failed sends into statistics; neither triggers a retry.
bool isNetworkUnavailable(int error) {
    return error == ENXIO || error == EADDRNOTAVAIL || error == ENETDOWN || error == ENETUNREACH ||
           error == EHOSTUNREACH;
}

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

bool sameSender(const sockaddr_in6& one, const sockaddr_in6& other) {
    // Flow information is left out, as it does not identify the sender. The port stays in network
    // byte order, which is enough for an equality test.
    return one.sin6_port == other.sin6_port && one.sin6_scope_id == other.sin6_scope_id &&
           std::memcmp(&one.sin6_addr, &other.sin6_addr, sizeof one.sin6_addr) == 0;
}

bool isLoopbackSource(const TraversalEndpoint& source) {
    auto address = socketAddress(source.address, source.port);
    // An address that cannot be converted counts as not loopback and is thus refused on a
    // loopback-only socket.
    return address && address->loopback;
}

}  // namespace

TraversalDatagramSocket::Dependencies TraversalDatagramSocket::systemDependencies() {
    // The route cache and translation are shared, so networkChanged() on one socket invalidates
    // them for the others opened this way.
    return {TraversalRoutes::shared(), TraversalAddressTranslation::shared(), traversalExecutor(),
            runtime::Clock::continuous()};
}

std::shared_ptr<TraversalDatagramSocket> TraversalDatagramSocket::open(bool loopbackOnly, int bufferSize) {
    return open(loopbackOnly, bufferSize, systemDependencies());
}

std::shared_ptr<TraversalDatagramSocket> TraversalDatagramSocket::open(bool loopbackOnly, int bufferSize,
                                                                       Dependencies dependencies, Delivery delivery) {
    net::UDPSocketOptions options;
    options.bindAddress.sin6_family = AF_INET6;
    options.bindAddress.sin6_addr = in6addr_any;
    options.bufferSize = bufferSize;
    // The bind address stays the wildcard, so loopback-only use rests on this device and on the
    // address checks in sourceOf() and target().
    if (loopbackOnly) options.device = "lo";
    std::shared_ptr<net::UDPSocket> socket;
    try {
        socket = std::make_shared<net::UDPSocket>(dependencies.executor, options);
    } catch (const std::system_error&) {
        throw PeerTLSFailure(PeerTLSError::unavailable);
    }
    std::shared_ptr<TraversalDatagramSocket> opened(
        new TraversalDatagramSocket(loopbackOnly, std::move(socket), std::move(dependencies), delivery));
    // Cannot move into the constructor: weak_from_this() is empty there, and the reader would take
    // its owner for gone and stop at once.
    opened->startReading();
    return opened;
}

TraversalDatagramSocket::TraversalDatagramSocket(bool loopbackOnly, std::shared_ptr<net::UDPSocket> socket,
                                                 Dependencies dependencies, Delivery delivery)
    : loopbackOnly_(loopbackOnly),
      delivery_(delivery),
      socket_(std::move(socket)),
      dependencies_(std::move(dependencies)),
      port_(socket_->localPort()),
      incoming_(runtime::BufferingPolicy::bufferingOldest(incomingLimit)),
      // Bounded by the datagrams they hold (State::waitingInBatches).
      incomingBatches_(runtime::BufferingPolicy::unbounded()) {
    // A loopback socket registers with neither service. Later methods test the missing user ids
    // rather than the flag to skip routes and translation.
    if (loopbackOnly_) return;
    routeUser_ = dependencies_.routes->addUser();
    translationUser_ = dependencies_.translation->addUser();
}

TraversalDatagramSocket::~TraversalDatagramSocket() { close(); }

void TraversalDatagramSocket::startReading() {
    // The coroutine gets a weak reference to this object but a strong one to the descriptor, so it
    // does not keep this object alive and can still close the descriptor after it is destroyed.
    reader_ = runtime::spawn(dependencies_.executor, read(weak_from_this(), socket_));
}

asio::awaitable<void> TraversalDatagramSocket::read(std::weak_ptr<TraversalDatagramSocket> weak,
                                                    std::shared_ptr<net::UDPSocket> socket) {
    try {
        for (;;) {
            Pass pass = readPassOf(weak);
            if (pass == Pass::closed) break;
            if (pass == Pass::drained) {
                co_await socket->readable();
            } else {
                // More waits: let the executor's other work in first.
                auto executor = co_await asio::this_coro::executor;
                co_await asio::post(executor, asio::use_awaitable);
            }
        }
    } catch (const boost::system::system_error&) {
        // Cancelled by close, or the socket failed: either way reading ends here.
    }
    // If the socket failed by itself, close() has not run yet; calling it here finishes both
    // streams so that no consumer waits forever. Otherwise it does nothing.
    if (auto self = weak.lock()) self->close();
    // Only now, with `closed` set, may the descriptor go: no send can be using it.
    socket->close();
}

TraversalDatagramSocket::Pass TraversalDatagramSocket::readPassOf(const std::weak_ptr<TraversalDatagramSocket>& weak) {
    // The socket is held only for the pass, never while the reader waits.
    auto self = weak.lock();
    return self ? self->readPass() : Pass::closed;
}

TraversalDatagramSocket::Pass TraversalDatagramSocket::readPass() {
    Batch batch;
    KnownSender known;
    std::size_t read = 0;
    Pass pass = Pass::limited;
    while (read < readPassLimit) {
        // The lock is taken anew for each receive, so sends and close() can get in between the
        // receives of a long pass.
        bool open = state_.withLock([&](const State& state) {
            if (state.closed) return false;
            auto received = socket_->receiveBatch(readPassLimit - read);
            if (received.datagrams.empty() || received.drained) pass = Pass::drained;
            // Refused datagrams count too, so the pass stays bounded even when none of them is
            // kept.
            read += received.datagrams.size();
            std::size_t length = 0;
            for (const net::ReceivedDatagram& datagram : received.datagrams) length += datagram.bytes.size();
            batch.reserve(received.datagrams.size(), length);
            for (const net::ReceivedDatagram& datagram : received.datagrams)
                if (const TraversalEndpoint* source = accept(datagram, known)) batch.add(datagram.bytes, *source);
            return true;
        });
        if (!open) pass = Pass::closed;
        if (pass != Pass::limited) break;
    }
    // What earlier receives gathered is handed on even if the pass ended because the socket
    // closed.
    if (!batch.empty()) deliver(std::move(batch));
    return pass;
}

// The result points into `known` and holds until the next call, so the caller must copy it first.
// Ten datagrams in a row from one sender need a single sourceOf() call.
const TraversalEndpoint* TraversalDatagramSocket::accept(const net::ReceivedDatagram& received, KnownSender& known) {
    if (received.bytes.empty() || received.bytes.size() > largestDatagram) return nullptr;
    if (!known.address || !sameSender(*known.address, received.source)) {
        known.address = received.source;
        // A refusal is remembered as well: an empty source makes the sender's following datagrams
        // drop without another lookup.
        known.source = sourceOf(received.source);
    }
    return known.source ? &*known.source : nullptr;
}

std::optional<TraversalEndpoint> TraversalDatagramSocket::sourceOf(const sockaddr_in6& sender) {
    auto source = TraversalEndpoint::fromSocketAddress(sender);
    // Undoes the mapping that target() applies, so a reply shows the endpoint the caller sent to.
    // It must precede the loopback test, which looks at the final address.
    if (translationUser_) source = dependencies_.translation->reverseTranslation(source, *translationUser_);
    if (loopbackOnly_ && !isLoopbackSource(source)) return std::nullopt;
    return source;
}

void TraversalDatagramSocket::deliver(Batch batch) {
    if (delivery_ == Delivery::batches) {
        // The oldest datagrams stay, as in the single stream's queue.
        std::size_t kept = state_.withLock([&](State& state) {
            // With room for 3 and a batch of 5, the first 3 stay and 2 count as dropped. Taking no
            // more than the room keeps this unsigned subtraction from wrapping next time.
            std::size_t room = incomingLimit - state.waitingInBatches;
            std::size_t taken = std::min(room, batch.size());
            // Reserved before the batch is yielded. The other order would let nextBatch() subtract
            // datagrams not yet counted.
            state.waitingInBatches += taken;
            state.statistics.receiveQueueDrops += static_cast<std::int64_t>(batch.size() - taken);
            return taken;
        });
        batch.keepFirst(kept);
        if (!batch.empty()) incomingBatches_.yield(std::move(batch));
        return;
    }
    // Here the stream itself enforces the limit; its drops are summed first so that the lock is
    // taken at most once per pass.
    std::int64_t dropped = 0;
    for (std::size_t index = 0; index < batch.size(); ++index) {
        ByteView bytes = batch.bytes(index);
        Datagram datagram{Bytes(bytes.begin(), bytes.end()), batch.source(index)};
        if (incoming_.yield(std::move(datagram)) == runtime::YieldResult::dropped) ++dropped;
    }
    if (dropped != 0) state_.withLock([dropped](State& state) { state.statistics.receiveQueueDrops += dropped; });
}

// The object must outlive the wait, because the count is updated after resuming. Until a batch is
// taken here, its datagrams keep occupying room in the queue.
asio::awaitable<std::optional<TraversalDatagramSocket::Batch>> TraversalDatagramSocket::nextBatch() {
    auto batches = incomingBatches_;
    std::optional<Batch> batch = co_await batches.next();
    if (batch) state_.withLock([&](State& state) { state.waitingInBatches -= batch->size(); });
    co_return batch;
}

bool TraversalDatagramSocket::send(ByteView bytes, const TraversalEndpoint& destination) {
    return sendBatch(std::span<const ByteView>(&bytes, 1), destination) == 1;
}

std::size_t TraversalDatagramSocket::sendBatch(std::span<const ByteView> datagrams,
                                               const TraversalEndpoint& destination) {
    // One datagram of unusable length refuses the whole batch before anything is sent, and the
    // statistics stay unchanged.
    for (ByteView datagram : datagrams)
        if (datagram.empty() || datagram.size() > largestDatagram) return 0;
    // Resolved before taking the state lock, so a translation lookup does not hold up the reader
    // or other senders.
    auto reached = target(destination);
    if (!reached || datagrams.empty()) return 0;
    return state_.withLock([&](State& state) -> std::size_t {
        // Checked under the same lock as the send, so the reader cannot close the descriptor in
        // between.
        if (state.closed) return 0;
        auto result = socket_->sendBatch(datagrams, reached->address);
        if (reached->translated) state.statistics.nat64Packets += static_cast<std::int64_t>(result.sent);
        // The unsent rest is booked under the one reported error: 7 sent out of 10 adds 3
        // failures.
        if (result.sent < datagrams.size()) countFailedSends(datagrams.size() - result.sent, result.error, state);
        return result.sent;
    });
}

std::optional<TraversalDatagramSocket::Target> TraversalDatagramSocket::target(const TraversalEndpoint& destination) {
    auto address = socketAddress(destination.address, destination.port);
    // The loopback test works both ways: a loopback-only socket reaches nothing else, and an
    // ordinary one refuses loopback destinations.
    if (!address || !address->usable || address->loopback != loopbackOnly_) return std::nullopt;
    if (address->ipv4 && translationUser_) {
        auto now = dependencies_.clock.now();
        auto reached = dependencies_.translation->translate(destination, *translationUser_, now);
        // An unchanged endpoint means no translation applies; it is then sent to directly and not
        // counted as NAT64 traffic.
        if (reached != destination) {
            auto translated = socketAddress(reached.address, reached.port);
            if (!translated) return std::nullopt;
            return Target{translated->address, true};
        }
    }
    return Target{address->address, false};
}

void TraversalDatagramSocket::countFailedSends(std::size_t count, int error, State& state) {
    auto failed = static_cast<std::int64_t>(count);
    // The total includes the two specific counters: three sends failing with ENETUNREACH add 3
    // here and 3 to sendNetworkUnavailable.
    state.statistics.sendFailures += failed;
    if (isNetworkUnavailable(error)) state.statistics.sendNetworkUnavailable += failed;
    if (isWouldBlock(error)) state.statistics.sendWouldBlock += failed;
}

void TraversalDatagramSocket::close() {
    // The exchange lets just the first caller continue, so the users below are removed once even
    // when the destructor and the reader also call close().
    bool closing = state_.withLock([](State& state) { return !std::exchange(state.closed, true); });
    if (!closing) return;
    // The reader closes the descriptor on its own strand as it ends.
    reader_.cancel();
    incoming_.finish();
    incomingBatches_.finish();
    if (routeUser_) dependencies_.routes->removeUser(*routeUser_);
    if (translationUser_) dependencies_.translation->removeUser(*translationUser_);
}

void TraversalDatagramSocket::networkChanged() {
    if (routeUser_) dependencies_.routes->invalidate();
    if (translationUser_) dependencies_.translation->invalidate();
}

TraversalDatagramStatistics TraversalDatagramSocket::statistics() const {
    return state_.withLock([](const State& state) { return state.statistics; });
}

PeerRouteKind TraversalDatagramSocket::routeKind(const TraversalEndpoint& destination) {
    // Having no route user means the socket is loopback-only, so the answer needs no lookup.
    if (!routeUser_) return PeerRouteKind::loopback;
    // The route is looked up for the translated address, since that is where the packets go.
    auto reached = networkEndpoint(destination);
    return dependencies_.routes->routeKind(reached.address, *routeUser_).value_or(PeerRouteKind::unknown);
}

TraversalEndpoint TraversalDatagramSocket::networkEndpoint(const TraversalEndpoint& destination) {
    if (!translationUser_) return destination;
    // Asks for the cached translation, whereas target() calls translate() with the current time.
    return dependencies_.translation->cachedTranslation(destination, *translationUser_);
}

}  // namespace vantely
