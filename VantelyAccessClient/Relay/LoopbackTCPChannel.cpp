/*
 * Runs connect, read and write on one loopback socket as coroutines that wait for readiness
 * events. An operation records a completion in the locked state, arms a wait on the reactor and
 * suspends; the handler then makes the system call under the lock and completes it after releasing
 * the lock. start() has to succeed before read() or write() is accepted. close() swaps in a closed
 * state first, then closes the socket and fails whatever was waiting, so an operation is ended
 * either by its handler or by close().
 */
#include "VantelyAccessClient/Relay/LoopbackTCPChannel.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/LoopbackTCPChannelSocket.hpp"
#include "VantelyAccessClient/Relay/RelayChannelTimings.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"

namespace vantely {

namespace asio = runtime::asio;

namespace {

// Errors that mean "try again at the next readiness event"; the pending operation stays recorded.
// A different errno ends it.
bool isTransientSocketError(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

[[noreturn]] void failChannel(PeerTLSError error) { throw PeerTLSFailure(error); }

/// What a readiness handler decided under the lock, acted on after it.
struct ReadinessStep {
    /// Wait for the next readiness event of the same direction.
    bool waitAgain = false;
    /// Resumes the operation that ended (empty when none did).
    std::function<void()> complete;

    static ReadinessStep again() { return {true, {}}; }
    static ReadinessStep completing(std::function<void()> complete) { return {false, std::move(complete)}; }
};

}  // namespace

LoopbackChannelOptions::LoopbackChannelOptions() : executor(traversalExecutor()) {}

struct LoopbackTCPChannel::Write {
    Bytes bytes;
    // Bytes of `bytes` already handed to the socket; sending continues from here.
    std::size_t offset = 0;
    runtime::Completion<void> done;
};

struct LoopbackTCPChannel::State {
    bool closed = false;
    bool started = false;
    /// Connected: reads and writes are allowed.
    bool ready = false;
    // Each of these three is filled only while its operation waits. Whoever empties it under the
    // lock, a handler or close(), must complete it, otherwise the caller would stay suspended.
    std::optional<runtime::Completion<void>> start;
    std::optional<runtime::Completion<std::optional<Bytes>>> reader;
    std::optional<Write> writer;
};

std::shared_ptr<LoopbackTCPChannel> LoopbackTCPChannel::create(int fd, std::optional<std::uint16_t> port,
                                                               LoopbackChannelOptions options) {
    try {
        // configureLoopbackSocket leaves the descriptor open when it throws, so it is closed here.
        configureLoopbackSocket(fd);
    } catch (...) {
        ::close(fd);
        throw;
    }
    // Kept outside the try block because adopt() closes the descriptor itself on failure; a second
    // close could hit a number that has been reused meanwhile.
    auto socket = LoopbackSocketReactor::adopt(fd, options.executor);
    return std::shared_ptr<LoopbackTCPChannel>(new LoopbackTCPChannel(std::move(socket), port, std::move(options)));
}

LoopbackTCPChannel::LoopbackTCPChannel(std::shared_ptr<LoopbackSocketReactor> socket,
                                       std::optional<std::uint16_t> port, LoopbackChannelOptions options)
    : state_(std::make_unique<runtime::LockedState<State>>()), socket_(std::move(socket)), port_(port),
      options_(std::move(options)) {}

LoopbackTCPChannel::~LoopbackTCPChannel() { close(); }

asio::awaitable<void> LoopbackTCPChannel::start() {
    // Installed before the state is touched, so a cancellation closes the channel at whatever
    // point it arrives.
    auto installing = StreamCancellationGuard::install(closer());
    auto guard = co_await std::move(installing);
    // Holds the channel only through closer()'s weak pointer, so a running timer does not keep an
    // abandoned channel alive. When it fires, close() fails the pending connect, which ends
    // start().
    auto expire = [clock = options_.clock, close = closer()]() -> asio::awaitable<void> {
        auto sleeping = clock.sleep(RelayChannelTimings::loopbackStartLimit);
        co_await std::move(sleeping);
        close();
    };
    auto limit = runtime::spawn(options_.executor, std::move(expire));
    try {
        auto connecting = connectOrMarkReady();
        co_await guard.await(std::move(connecting));
    } catch (...) {
        // The timer is cancelled on both ways out; left running after a success, it would close a
        // working channel once the limit passed.
        limit.cancel();
        throw;
    }
    limit.cancel();
}

asio::awaitable<void> LoopbackTCPChannel::connectOrMarkReady() {
    enum class Outcome { ready, connecting, closed, unavailable };
    runtime::Completion<void> connected;
    Outcome outcome = state_->withLock([&](State& state) {
        // `started` is never reset, so start() cannot be retried after a failed connect: the
        // second call fails with closed.
        if (state.closed || state.started) return Outcome::closed;
        state.started = true;
        if (!port_) {
            state.ready = true;
            return Outcome::ready;
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(*port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Called under the lock with `closed` still false: close() sets that flag before it asks
        // for the descriptor to be closed, so the descriptor is valid here.
        if (::connect(socket_->fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            state.ready = true;
            return Outcome::ready;
        }
        // A non-blocking connect goes on in the background after EINPROGRESS, and also after
        // EINTR, so both wait for the socket to become writable.
        if (errno != EINPROGRESS && errno != EINTR) return Outcome::unavailable;
        state.start = connected;
        return Outcome::connecting;
    });
    switch (outcome) {
    case Outcome::ready:
        co_return;
    case Outcome::closed:
        failChannel(PeerTLSError::closed);
    case Outcome::unavailable:
        failChannel(PeerTLSError::unavailable);
    case Outcome::connecting:
        break;
    }
    // Writability signals the end of the connect, whether it succeeded or failed; onWritable()
    // finds out which.
    awaitWritable();
    auto waiting = connected.wait();
    co_await std::move(waiting);
}

asio::awaitable<std::optional<Bytes>> LoopbackTCPChannel::read() {
    auto installing = StreamCancellationGuard::install(closer());
    auto guard = co_await std::move(installing);
    runtime::Completion<std::optional<Bytes>> received;
    bool waiting = state_->withLock([&](State& state) {
        // A refused call leaves a read that is already waiting untouched, since only one
        // completion can be recorded.
        if (state.closed || !state.ready || state.reader) return false;
        state.reader = received;
        return true;
    });
    if (!waiting) failChannel(PeerTLSError::closed);
    awaitReadable();
    auto receiving = received.wait();
    std::optional<Bytes> bytes = co_await guard.await(std::move(receiving));
    co_return bytes;
}

asio::awaitable<void> LoopbackTCPChannel::write(Bytes bytes) {
    auto installing = StreamCancellationGuard::install(closer());
    auto guard = co_await std::move(installing);
    runtime::Completion<void> sent;
    bool waiting = state_->withLock([&](State& state) {
        // Before `ready` the write direction belongs to the connect, so refusing here also keeps
        // start() and write() from both waiting for writability.
        if (state.closed || !state.ready || state.writer) return false;
        state.writer = Write{std::move(bytes), 0, sent};
        return true;
    });
    if (!waiting) failChannel(PeerTLSError::closed);
    awaitWritable();
    auto sending = sent.wait();
    co_await guard.await(std::move(sending));
}

void LoopbackTCPChannel::onReadable() {
    ReadinessStep step = state_->withLock([&](State& state) -> ReadinessStep {
        if (state.closed || !state.reader) return {};
        // Sized for the largest read, then cut to what arrived: a 10-byte message yields 10 bytes
        // without waiting for more.
        Bytes buffer(readLimit);
        ssize_t count = ::recv(socket_->fd(), buffer.data(), buffer.size(), 0);
        if (count < 0 && isTransientSocketError(errno)) return ReadinessStep::again();
        // Emptied before the completion runs, so the resumed caller can issue its next read at
        // once.
        auto reader = *std::exchange(state.reader, std::nullopt);
        if (count < 0) return ReadinessStep::completing([reader] { reader.fail(peerTLSClosed()); });
        // A count of zero is the peer's orderly end of stream, reported as an empty optional and
        // not as an error.
        if (count == 0) return ReadinessStep::completing([reader] { reader.resume(std::nullopt); });
        buffer.resize(static_cast<std::size_t>(count));
        return ReadinessStep::completing(
            [reader, buffer = std::move(buffer)]() mutable { reader.resume(std::move(buffer)); });
    });
    // Both steps run without the lock, because a resumed caller may come straight back into
    // read(), which takes it.
    if (step.waitAgain) awaitReadable();
    if (step.complete) step.complete();
}

void LoopbackTCPChannel::onWritable() {
    ReadinessStep step = state_->withLock([&](State& state) -> ReadinessStep {
        if (state.closed) return {};
        // A pending connect is settled first; no writer can exist yet, as write() requires
        // `ready`.
        if (state.start) {
            // SO_ERROR holds the result of the background connect: zero means connected, another
            // value is its error.
            int pending = 0;
            socklen_t length = sizeof pending;
            bool connected =
                ::getsockopt(socket_->fd(), SOL_SOCKET, SO_ERROR, &pending, &length) == 0 && pending == 0;
            state.ready = connected;
            auto start = *std::exchange(state.start, std::nullopt);
            if (connected) return ReadinessStep::completing([start] { start.resume(); });
            return ReadinessStep::completing([start] {
                start.fail(std::make_exception_ptr(PeerTLSFailure(PeerTLSError::unavailable)));
            });
        }
        if (!state.writer) return {};
        Write& write = *state.writer;
        // The buffer stays whole and sending resumes from the offset, so a partial send copies nothing.
        ssize_t count = ::send(socket_->fd(), write.bytes.data() + write.offset, write.bytes.size() - write.offset,
                               MSG_NOSIGNAL);
        if (count < 0 && isTransientSocketError(errno)) return ReadinessStep::again();
        if (count > 0) {
            write.offset += static_cast<std::size_t>(count);
            // For 100000 bytes of which the first send takes 65536, the offset becomes 65536 and
            // the writer waits again; a second send of 34464 reaches 100000 and completes it.
            if (write.offset < write.bytes.size()) return ReadinessStep::again();
        }
        // Copied out first, because `write` refers into `state.writer` and dangles after the
        // reset.
        auto done = write.done;
        state.writer.reset();
        if (count > 0) return ReadinessStep::completing([done] { done.resume(); });
        return ReadinessStep::completing([done] { done.fail(peerTLSClosed()); });
    });
    if (step.waitAgain) awaitWritable();
    if (step.complete) step.complete();
}

void LoopbackTCPChannel::awaitReadable() {
    // The weak pointer lets the channel be destroyed while a wait is pending; a late event then
    // does nothing.
    socket_->awaitReadable([weak = weak_from_this()] {
        if (auto channel = weak.lock()) channel->onReadable();
    });
}

void LoopbackTCPChannel::awaitWritable() {
    socket_->awaitWritable([weak = weak_from_this()] {
        if (auto channel = weak.lock()) channel->onWritable();
    });
}

std::function<void()> LoopbackTCPChannel::closer() {
    return [weak = weak_from_this()] {
        if (auto channel = weak.lock()) channel->close();
    };
}

void LoopbackTCPChannel::close() {
    State ended;
    ended.closed = true;
    // Exchanges the whole state in one step and hands back the old one, so later operations are
    // refused and a repeated close() finds nothing to take and returns.
    std::optional<State> taken = state_->close(std::move(ended));
    if (!taken) return;
    socket_->close();
    if (taken->start) taken->start->fail(peerTLSClosed());
    if (taken->reader) taken->reader->fail(peerTLSClosed());
    if (taken->writer) taken->writer->done.fail(peerTLSClosed());
}

std::optional<std::uint16_t> LoopbackTCPChannel::localPort() const {
    return state_->withLock([&](const State& state) -> std::optional<std::uint16_t> {
        // The lock and the `closed` check keep the descriptor open during getsockname(), which may
        // run off the strand.
        if (state.closed || !state.ready) return std::nullopt;
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getsockname(socket_->fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return std::nullopt;
        return ntohs(address.sin_port);
    });
}

}  // namespace vantely
