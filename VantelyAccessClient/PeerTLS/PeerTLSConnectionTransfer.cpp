// The data path of PeerTLSConnection: one read and one write at a time while
// the connection is usable, writes gated by a session's admission, and the
// hold on writes to a peer on this machine whose send buffer is full.

#include <chrono>
#include <utility>

#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/LoopbackEndpoint.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnectionPrivate.hpp"

namespace vantely {

namespace {

/// How often a held write looks at the send buffer again.
constexpr std::chrono::milliseconds sendSpacePollInterval{1};

}  // namespace

runtime::asio::awaitable<std::optional<Bytes>> PeerTLSConnection::read(std::size_t maximumLength) {
    auto self = shared_from_this();
    auto token = co_await runtime::currentCancellation();
    auto whileReading = token.onCancel([this] { close(); });
    if (!checkUsable()) throw PeerTLSFailure(PeerTLSError::closed);
    if (token.isCancelled()) runtime::throwTaskCancellation();

    runtime::Completion<std::optional<Bytes>> received;
    bool waits = private_->state.withLock([&](State& current) {
        if (current.phase != Phase::ready || current.reader) return false;
        current.reader = received;
        return true;
    });
    // A second read fails alone; the first one and the connection go on.
    if (!waits) throw PeerTLSFailure(PeerTLSError::closed);
    std::weak_ptr<PeerTLSConnection> weak = weak_from_this();
    private_->transport->receive(maximumLength,
                                 [weak](std::optional<Bytes> bytes, bool complete, boost::system::error_code error) {
                                     if (auto connection = weak.lock())
                                         connection->private_->completeReceive(std::move(bytes), complete, error);
                                 });
    std::optional<Bytes> value = co_await received.wait();
    if (!checkUsable()) throw PeerTLSFailure(PeerTLSError::closed);
    co_return value;
}

void PeerTLSConnection::Private::completeReceive(std::optional<Bytes> bytes, bool complete,
                                                 boost::system::error_code error) {
    auto reader = state.withLock([](State& current) { return std::exchange(current.reader, std::nullopt); });
    if (error) {
        if (reader) reader->fail(peerTLSClosed());
        return close(std::nullopt);
    }
    if (bytes && !bytes->empty()) {
        if (reader) reader->resume(std::move(bytes));
        return;
    }
    if (complete) {
        // The peer finished sending; the connection stays open for writing.
        if (reader) reader->resume(std::nullopt);
        return;
    }
    if (reader) reader->fail(std::make_exception_ptr(GatewayFailure(GatewayError::adapterViolation)));
    close(std::nullopt);
}

runtime::asio::awaitable<void> PeerTLSConnection::write(Bytes bytes, GatewayWritePermit permit) {
    auto self = shared_from_this();
    auto token = co_await runtime::currentCancellation();
    auto whileWriting = token.onCancel([this] { close(); });
    co_await waitForSendSpace();
    if (!checkUsable()) throw PeerTLSFailure(PeerTLSError::closed);
    if (token.isCancelled()) runtime::throwTaskCancellation();

    runtime::Completion<void> sent;
    bool started = false;
    // With an admission the send is issued under its lock (admission, then
    // connection), so the session cannot close between the check and the send.
    bool permitted = permit.perform([&] { started = private_->send(std::move(bytes), sent); });
    if (!permitted || !started) {
        close();
        throw PeerTLSFailure(PeerTLSError::closed);
    }
    co_await sent.wait();
}

bool PeerTLSConnection::Private::send(Bytes bytes, const runtime::Completion<void>& completion) {
    // The path rule calls the caller's filter, which must not run under the state lock.
    bool acceptable = currentPathAcceptable();
    std::weak_ptr<PeerTLSConnection> weak = owner.weak_from_this();
    return state.withLock([&](State& current) {
        if (current.phase != Phase::ready || current.writer || !acceptable || !beforeDeadline(current)) return false;
        current.writer = completion;
        transport->send(std::move(bytes), [weak](boost::system::error_code error) {
            if (auto connection = weak.lock()) connection->private_->completeSend(error);
        });
        return true;
    });
}

void PeerTLSConnection::Private::completeSend(boost::system::error_code error) {
    auto writer = state.withLock([](State& current) { return std::exchange(current.writer, std::nullopt); });
    if (!error) {
        if (writer) writer->resume();
        return;
    }
    if (writer) writer->fail(peerTLSClosed());
    close(std::nullopt);
}

runtime::asio::awaitable<void> PeerTLSConnection::waitForSendSpace() {
    auto self = shared_from_this();
    auto path = private_->transport->currentPath();
    // Transports write IPv4-mapped peers as dotted IPv4; any loopback form is held.
    if (!path || !path->remote || !isLoopbackEndpoint(*path->remote)) co_return;
    auto sleeper = runtime::Clock::continuous();
    for (;;) {
        auto counters = private_->transport->bufferCounters();
        if (!counters || counters->sendBytes <= loopbackSendBufferLimit) co_return;
        if (!checkUsable()) throw PeerTLSFailure(PeerTLSError::closed);
        co_await sleeper.sleep(sendSpacePollInterval);
    }
}

std::optional<GatewayConnectionPath> PeerTLSConnection::connectionPath() const {
    bool ready = private_->state.withLock([](const State& current) { return current.phase == Phase::ready; });
    if (!ready) return std::nullopt;
    return GatewayConnectionPath{GatewayConnectionPath::Kind::directTCP,
                                 peerRouteKind(networkPathOf(private_->transport->currentPath()))};
}

std::optional<GatewayTransportBufferSnapshot> PeerTLSConnection::transportSnapshot() const {
    bool ready = private_->state.withLock([](const State& current) { return current.phase == Phase::ready; });
    if (!ready) return std::nullopt;
    auto counters = private_->transport->bufferCounters();
    if (!counters) return std::nullopt;
    return GatewayTransportBufferSnapshot{static_cast<std::int64_t>(counters->receiveBytes),
                                          static_cast<std::int64_t>(counters->sendBytes)};
}

GatewayByteStream PeerTLSConnection::gatewayStream() {
    auto self = shared_from_this();
    GatewayByteStream stream;
    stream.receive = [self](std::size_t maximumLength) { return self->read(maximumLength); };
    stream.send = [self](Bytes bytes, GatewayWritePermit permit) {
        return self->write(std::move(bytes), std::move(permit));
    };
    stream.close = [self] { self->close(); };
    stream.setAuthorizationDeadline = [self](runtime::ContinuousInstant deadline) { self->setDeadline(deadline); };
    stream.connectionPath = [self] { return self->connectionPath(); };
    stream.transportSnapshot = [self] { return self->transportSnapshot(); };
    return stream;
}

}  // namespace vantely
