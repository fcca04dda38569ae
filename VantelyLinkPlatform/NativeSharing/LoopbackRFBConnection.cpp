/*
 * Takes one loopback TCP connection through its phases: start() makes the socket on the caller's
 * thread, the strand adopts and connects it, the blocking pool runs the checks, and the strand
 * then resumes the callers waiting for readiness. Each step looks at the phase under the state
 * lock before moving it on, so a close that lands between two steps wins and the later step gives
 * up. Closing swaps the whole shared state for a closed one in a single locked move, then ends the
 * timer, the socket and the pending callers outside the lock.
 */
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <exception>

#include <boost/system/system_error.hpp>

#include "Platform/Net/SocketBufferCounters.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnectionCore.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;
using LoopbackTCP = runtime::asio::ip::tcp;

}  // namespace

// The strand is declared before the socket in Core, so it exists when the socket is built on it;
// the socket's handlers then run there without being bound one by one.
LoopbackRFBConnection::Core::Core(std::uint16_t port, HostAccessClock clock, Validate validate)
    : port(port),
      clock(std::move(clock)),
      validate(std::move(validate)),
      strand(asio::make_strand(traversalExecutor())),
      socket(strand) {}

void LoopbackRFBConnection::Core::closeSocket() {
    // Posted, since a close may come from any thread while the socket belongs to the strand. The
    // handler holds the core, so this also works from the connection's destructor.
    asio::post(strand, [core = shared_from_this()] {
        boost::system::error_code ignored;
        core->socket.close(ignored);
    });
}

// The state was swapped out under the lock, so no other thread can reach these completions: each
// is ended either here or by its own handler, not by both. With the lock released, whatever a
// resumption sets off can take it again.
void LoopbackRFBConnection::Core::finishClosing(State closing, GatewayError reason) {
    closing.expiry.cancel();
    closeSocket();
    // Made anew for each pending caller, so no two of them share one exception object.
    auto failure = [reason] { return std::make_exception_ptr(GatewayFailure(reason)); };
    for (ReadyWaiter& waiter : closing.waiting) waiter.resume.fail(failure());
    if (closing.reader) closing.reader->fail(failure());
    if (closing.writer) closing.writer->fail(failure());
}

LoopbackRFBConnection::LoopbackRFBConnection(std::uint16_t port, HostAccessClock clock, Validate validate)
    : core_(std::make_shared<Core>(port, std::move(clock), std::move(validate))) {}

std::shared_ptr<LoopbackRFBConnection> LoopbackRFBConnection::make(std::uint16_t port, HostAccessClock clock,
                                                                   Validate validate) {
    // make_shared cannot reach the private constructor. The shared pointer is needed because the
    // steps and operations find their owner through shared_from_this() and weak_from_this().
    return std::shared_ptr<LoopbackRFBConnection>(
        new LoopbackRFBConnection(port, std::move(clock), std::move(validate)));
}

LoopbackRFBConnection::~LoopbackRFBConnection() {
    // Nobody waits on a connection that has gone: every waiter holds it.
    runtime::Task<> expiry = core_->state.withLock([](Core::State& state) { return std::exchange(state.expiry, {}); });
    // Cancelled outside the lock. The phase is left as it is: handlers still queued fail to lock
    // their weak owner and stop before using it.
    expiry.cancel();
    core_->closeSocket();
}

void LoopbackRFBConnection::start() {
    // Test and change are one locked step, so of two concurrent calls only one goes on to make a
    // socket.
    bool starting = core_->state.withLock([](Core::State& state) {
        if (state.phase != Phase::prepared) return false;
        state.phase = Phase::connecting;
        return true;
    });
    if (!starting) return;
    // Made here, so the socket belongs to the caller's network namespace.
    int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        Core::connectionFailed(shared_from_this(), boost::system::error_code(errno, boost::system::system_category()));
        return;
    }
    asio::post(core_->strand, [owner = weak_from_this(), descriptor] { Core::connect(owner, descriptor); });
}

// Owns the raw descriptor until the socket has taken it, so each exit before that point must close
// it by hand.
void LoopbackRFBConnection::Core::connect(std::weak_ptr<LoopbackRFBConnection> owner, int descriptor) {
    auto self = owner.lock();
    Core* core = self ? self->core_.get() : nullptr;
    // A close that came first posted its socket close before this: the socket is adopted only while it counts.
    if (!core || core->state.withLock([](const State& state) { return state.phase != Phase::connecting; })) {
        ::close(descriptor);
        return;
    }
    boost::system::error_code error;
    core->socket.assign(LoopbackTCP::v4(), descriptor, error);
    // A failed assign leaves the descriptor with this step. Once assign has succeeded the socket
    // owns it, which is why the set_option failure below closes nothing itself.
    if (error) {
        ::close(descriptor);
        connectionFailed(self, error);
        return;
    }
    // Without this, Nagle's algorithm could hold back a small write until earlier data is
    // acknowledged.
    core->socket.set_option(LoopbackTCP::no_delay(true), error);
    if (error) {
        connectionFailed(self, error);
        return;
    }
    LoopbackTCP::endpoint server(asio::ip::address_v4::loopback(), core->port);
    // The handler keeps the socket (the core), never the connection.
    core->socket.async_connect(
        server, [owner, keep = self->core_](boost::system::error_code failure) { connected(owner, failure); });
}

// The system error is recorded before the close because pending callers only learn
// nativeUnavailable.
void LoopbackRFBConnection::Core::connectionFailed(const std::shared_ptr<LoopbackRFBConnection>& self,
                                                   boost::system::error_code error) {
    auto failure = std::make_exception_ptr(boost::system::system_error(error));
    AccessDiagnostics::record(AccessDiagnosticEvent::make(UUID::random(),
                                                          AccessDiagnosticEvent::Stage::nativeConnection,
                                                          AccessDiagnosticEvent::Outcome::failed, failure));
    self->close(GatewayError::nativeUnavailable, std::nullopt);
}

void LoopbackRFBConnection::Core::connected(std::weak_ptr<LoopbackRFBConnection> owner,
                                            boost::system::error_code error) {
    auto self = owner.lock();
    if (!self) return;
    // Aborted: this side closed the socket, and so the connection, already.
    if (error == asio::error::operation_aborted) return self->close(GatewayError::closed, std::nullopt);
    if (error) return connectionFailed(self, error);
    const std::shared_ptr<Core>& core = self->core_;
    int descriptor = core->socket.native_handle();
    // Even a successful connect can find the phase closed, when the posted socket close is still
    // queued behind this handler. Phase and descriptor change together, so whoever later sees
    // ready under the lock also sees the descriptor that goes with it.
    bool validating = core->state.withLock([&](State& state) {
        if (state.phase != Phase::connecting) return false;
        state.phase = Phase::validating;
        state.descriptor = descriptor;
        return true;
    });
    if (!validating) return;
    // The checks get a descriptor of their own: a close meanwhile then
    // cannot hand the number to another file while they read it.
    int checked = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    // Without a duplicate, for instance at the process's descriptor limit, nothing can be checked,
    // so the connection closes instead of becoming ready unchecked.
    if (checked < 0) return self->close(GatewayError::nativeUnavailable, std::nullopt);
    asio::post(blockingWorkExecutor(), [owner, core, checked] { verify(owner, core, checked); });
}

// Owns the duplicate and closes it on every path before reporting. The core is held strongly
// because its validate function and strand are needed even if the connection goes away during the
// checks.
void LoopbackRFBConnection::Core::verify(std::weak_ptr<LoopbackRFBConnection> owner, std::shared_ptr<Core> core,
                                         int descriptor) {
    bool passed = false;
    if (!owner.expired()) {
        try {
            core->validate(descriptor);
            passed = true;
        } catch (...) {
            // The checks recorded why; the connection only closes.
        }
    }
    ::close(descriptor);
    asio::post(core->strand, [owner, passed] { verified(owner, passed); });
}

void LoopbackRFBConnection::Core::verified(std::weak_ptr<LoopbackRFBConnection> owner, bool passed) {
    auto self = owner.lock();
    if (!self) return;
    if (!passed) return self->close(GatewayError::nativeUnavailable, std::nullopt);
    // Setting ready and taking the list in one locked step means awaitReady() either gets into the
    // list before it is taken or sees ready; no waiter is left behind. After a close during the
    // checks the list comes back empty, as finishClosing() deals with those waiters.
    auto waiting = self->core_->state.withLock([](State& state) -> std::vector<ReadyWaiter> {
        if (state.phase != Phase::validating) return {};
        state.phase = Phase::ready;
        return std::exchange(state.waiting, {});
    });
    for (ReadyWaiter& waiter : waiting) waiter.resume.resume();
}

void LoopbackRFBConnection::close() { close(GatewayError::closed, std::nullopt); }

// A second close is harmless: it swaps one closed state for another and finds nobody to fail, so
// pending callers get the reason of the first. If deadline A is replaced by B, a late timer of A
// brings A's id, finds B's in the state and leaves the connection open.
void LoopbackRFBConnection::close(GatewayError reason, std::optional<UUID> deadlineID) {
    auto closing = core_->state.withLock([&](Core::State& state) -> std::optional<Core::State> {
        // A timer of a deadline since replaced.
        if (deadlineID && state.deadlineID != deadlineID) return std::nullopt;
        return std::exchange(state, Core::State::closed());
    });
    if (closing) core_->finishClosing(std::move(*closing), reason);
}

void LoopbackRFBConnection::setAuthorizationDeadline(runtime::ContinuousInstant deadline) {
    const UUID id = UUID::random();
    const runtime::ContinuousInstant now = core_->clock.read().instant;
    // Spawned before the lock and cancelled when not kept: it starts only
    // after spawn() returns, and does nothing before its sleep.
    runtime::Task<> timer =
        runtime::spawn(traversalExecutor(), Core::expire(weak_from_this(), core_->clock, deadline, id));
    // Holds whichever timer must not run: the new one if the connection is closed or closing,
    // otherwise the one it takes over from.
    runtime::Task<> replaced;
    auto closing = core_->state.withLock([&](Core::State& state) -> std::optional<Core::State> {
        if (state.phase == Phase::closed) {
            replaced = timer;
            return std::nullopt;
        }
        // A deadline equal to now counts as passed. The old one is tested too, as its timer may be
        // late: with an old deadline at 100 and now at 105, a new deadline of 200 closes the
        // connection instead of reviving it.
        if (now >= deadline || (state.deadline && now >= *state.deadline)) {
            replaced = timer;
            return std::exchange(state, Core::State::closed());
        }
        replaced = std::exchange(state.expiry, timer);
        state.deadlineID = id;
        state.deadline = deadline;
        return std::nullopt;
    });
    replaced.cancel();
    // The previous timer went out with the swapped state and is cancelled here, the new one just
    // above.
    if (closing) core_->finishClosing(std::move(*closing), GatewayError::closed);
}

// Sleeps with only a weak owner, so a distant deadline does not keep an otherwise unused
// connection alive.
runtime::asio::awaitable<void> LoopbackRFBConnection::Core::expire(std::weak_ptr<LoopbackRFBConnection> owner,
                                                                   HostAccessClock clock,
                                                                   runtime::ContinuousInstant deadline, UUID id) {
    bool reached = false;
    try {
        auto sleeping = clock.sleepUntil(deadline);
        co_await std::move(sleeping);
        reached = true;
    } catch (...) {
        // Cancelled: the deadline was replaced or the connection closed.
    }
    if (!reached) co_return;
    if (auto self = owner.lock()) self->close(GatewayError::closed, id);
}

std::optional<GatewayTransportBufferSnapshot> LoopbackRFBConnection::transportSnapshot() const {
    // Under the lock: the socket is closed only after the state has left ready.
    auto counters = core_->state.withLock([](const Core::State& state) -> std::optional<net::TransportBufferCounters> {
        if (state.phase != Phase::ready) return std::nullopt;
        return net::socketBufferCounters(state.descriptor);
    });
    if (!counters) return std::nullopt;
    return GatewayTransportBufferSnapshot{static_cast<std::int64_t>(counters->receiveBytes),
                                          static_cast<std::int64_t>(counters->sendBytes)};
}

LoopbackRFBConnection::Phase LoopbackRFBConnection::phase() const {
    return core_->state.withLock([](const Core::State& state) { return state.phase; });
}

// The strong pointers sit in the returned functions, not in the connection, so they form no cycle:
// the destructor can run once these and any running operations are gone.
PreparedNativeScreenSharing LoopbackRFBConnection::prepared() {
    auto self = shared_from_this();
    GatewayByteStream stream{
        .receive = [self](std::size_t maximumLength) { return self->read(maximumLength); },
        .send = [self](Bytes bytes,
                       GatewayWritePermit permit) { return self->write(std::move(bytes), std::move(permit)); },
        .close = [self] { self->close(); },
        .setAuthorizationDeadline =
            [self](runtime::ContinuousInstant deadline) { self->setAuthorizationDeadline(deadline); },
        // The loopback leg is no road of the gateway's.
        .connectionPath = []() -> std::optional<GatewayConnectionPath> { return std::nullopt; },
        .transportSnapshot = [self] { return self->transportSnapshot(); },
        .chunkLimit = GatewayByteStream::maximumLocalChunkLength,
    };
    return PreparedNativeScreenSharing{std::move(stream), [self] { self->start(); }};
}

PreparedNativeScreenSharing LoopbackRFBConnection::checkedUpstream(std::uint16_t port, Validate validate) {
    // The pointer from make() is a temporary; after this statement only the returned functions
    // keep the connection.
    return make(port, HostAccessClock::live(), std::move(validate))->prepared();
}

}  // namespace vantely
