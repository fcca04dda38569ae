#include "VantelyAccessClient/Transport/TraversalDatagramSocket.hpp"

#include <cerrno>
#include <system_error>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

bool isNetworkUnavailable(int error) {
    return error == ENXIO || error == EADDRNOTAVAIL || error == ENETDOWN || error == ENETUNREACH ||
           error == EHOSTUNREACH;
}

bool isWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == ENOBUFS; }

bool isLoopbackSource(const TraversalEndpoint& source) {
    auto address = socketAddress(source.address, source.port);
    return address && address->loopback;
}

}  // namespace

TraversalDatagramSocket::Dependencies TraversalDatagramSocket::systemDependencies() {
    return {TraversalRoutes::shared(), TraversalAddressTranslation::shared(), traversalExecutor(),
            runtime::Clock::continuous()};
}

std::shared_ptr<TraversalDatagramSocket> TraversalDatagramSocket::open(bool loopbackOnly, int bufferSize) {
    return open(loopbackOnly, bufferSize, systemDependencies());
}

std::shared_ptr<TraversalDatagramSocket> TraversalDatagramSocket::open(bool loopbackOnly, int bufferSize,
                                                                       Dependencies dependencies) {
    net::UDPSocketOptions options;
    options.bindAddress.sin6_family = AF_INET6;
    options.bindAddress.sin6_addr = in6addr_any;
    options.bufferSize = bufferSize;
    if (loopbackOnly) options.device = "lo";
    std::shared_ptr<net::UDPSocket> socket;
    try {
        socket = std::make_shared<net::UDPSocket>(dependencies.executor, options);
    } catch (const std::system_error&) {
        throw PeerTLSFailure(PeerTLSError::unavailable);
    }
    std::shared_ptr<TraversalDatagramSocket> opened(
        new TraversalDatagramSocket(loopbackOnly, std::move(socket), std::move(dependencies)));
    opened->startReading();
    return opened;
}

TraversalDatagramSocket::TraversalDatagramSocket(bool loopbackOnly, std::shared_ptr<net::UDPSocket> socket,
                                                 Dependencies dependencies)
    : loopbackOnly_(loopbackOnly),
      socket_(std::move(socket)),
      dependencies_(std::move(dependencies)),
      port_(socket_->localPort()),
      incoming_(runtime::BufferingPolicy::bufferingOldest(incomingLimit)) {
    if (loopbackOnly_) return;
    routeUser_ = dependencies_.routes->addUser();
    translationUser_ = dependencies_.translation->addUser();
}

TraversalDatagramSocket::~TraversalDatagramSocket() { close(); }

void TraversalDatagramSocket::startReading() {
    reader_ = runtime::spawn(dependencies_.executor, read(weak_from_this(), socket_));
}

asio::awaitable<void> TraversalDatagramSocket::read(std::weak_ptr<TraversalDatagramSocket> weak,
                                                    std::shared_ptr<net::UDPSocket> socket) {
    std::array<std::uint8_t, largestDatagram + 1> first;
    try {
        for (;;) {
            auto received = co_await socket->receive(first);
            auto self = weak.lock();
            if (!self) break;
            auto length = std::min(received.length, first.size());
            Datagram datagram;
            auto reception = self->state_.withLock([&](State& state) {
                if (state.closed) return Reception::nothing;
                return self->accept(ByteView(first.data(), length), received.source, datagram);
            });
            if (reception == Reception::nothing) break;
            if (reception == Reception::datagram) self->deliver(std::move(datagram));
            self->readPass();
        }
    } catch (const boost::system::system_error&) {
        // Cancelled by close, or the socket failed: either way reading ends here.
    }
    if (auto self = weak.lock()) self->close();
    // Only now, with `closed` set, may the descriptor go: no send can be using it.
    socket->close();
}

void TraversalDatagramSocket::readPass() {
    for (std::size_t read = 1; read < readPassLimit; ++read) {
        Datagram datagram;
        auto reception = state_.withLock([&](State& state) {
            if (state.closed) return Reception::nothing;
            auto received = socket_->receiveFrom(buffer_);
            if (!received) return Reception::nothing;
            auto length = std::min(received->length, buffer_.size());
            return accept(ByteView(buffer_.data(), length), received->source, datagram);
        });
        if (reception == Reception::nothing) return;
        if (reception == Reception::datagram) deliver(std::move(datagram));
    }
}

TraversalDatagramSocket::Reception TraversalDatagramSocket::accept(ByteView received, const sockaddr_in6& sender,
                                                                   Datagram& datagram) {
    if (received.empty() || received.size() > largestDatagram) return Reception::discarded;
    auto source = TraversalEndpoint::fromSocketAddress(sender);
    if (translationUser_) source = dependencies_.translation->reverseTranslation(source, *translationUser_);
    if (loopbackOnly_ && !isLoopbackSource(source)) return Reception::discarded;
    datagram = {Bytes(received.begin(), received.end()), std::move(source)};
    return Reception::datagram;
}

void TraversalDatagramSocket::deliver(Datagram datagram) {
    if (incoming_.yield(std::move(datagram)) != runtime::YieldResult::dropped) return;
    state_.withLock([](State& state) { ++state.statistics.receiveQueueDrops; });
}

bool TraversalDatagramSocket::send(ByteView bytes, const TraversalEndpoint& destination) {
    if (bytes.empty() || bytes.size() > largestDatagram) return false;
    auto target = socketAddress(destination.address, destination.port);
    if (!target || !target->usable || target->loopback != loopbackOnly_) return false;
    bool translated = false;
    if (target->ipv4 && translationUser_) {
        auto now = dependencies_.clock.now();
        auto reached = dependencies_.translation->translate(destination, *translationUser_, now);
        if (reached != destination) {
            target = socketAddress(reached.address, reached.port);
            if (!target) return false;
            translated = true;
        }
    }
    return state_.withLock([&](State& state) {
        if (state.closed) return false;
        auto result = socket_->sendTo(bytes, target->address);
        if (result.error == 0 && result.sent == bytes.size()) {
            if (translated) ++state.statistics.nat64Packets;
            return true;
        }
        countFailedSend(result.error, state);
        return false;
    });
}

void TraversalDatagramSocket::countFailedSend(int error, State& state) {
    ++state.statistics.sendFailures;
    if (isNetworkUnavailable(error)) ++state.statistics.sendNetworkUnavailable;
    if (isWouldBlock(error)) ++state.statistics.sendWouldBlock;
}

void TraversalDatagramSocket::close() {
    bool closing = state_.withLock([](State& state) { return !std::exchange(state.closed, true); });
    if (!closing) return;
    // The reader closes the descriptor on its own strand as it ends.
    reader_.cancel();
    incoming_.finish();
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
    if (!routeUser_) return PeerRouteKind::loopback;
    auto reached = networkEndpoint(destination);
    return dependencies_.routes->routeKind(reached.address, *routeUser_).value_or(PeerRouteKind::unknown);
}

TraversalEndpoint TraversalDatagramSocket::networkEndpoint(const TraversalEndpoint& destination) {
    if (!translationUser_) return destination;
    return dependencies_.translation->cachedTranslation(destination, *translationUser_);
}

}  // namespace vantely
