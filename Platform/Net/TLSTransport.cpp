#include "Platform/Net/TLSTransport.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <mutex>

#include "Platform/Net/SharedPathMonitor.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/TCPDialer.hpp"
#include "Platform/Net/TCPTransportPath.hpp"
#include "Platform/Net/TLSKeyingMaterial.hpp"
#include "Platform/Net/TLSPeerVerification.hpp"
#include "Platform/Net/TLSRecordEngine.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;
using boost::system::error_code;

/// One receive never allocates more than this.
constexpr std::size_t tlsReceiveChunkLimit = 262144;
/// Ciphertext that may wait for the socket while its sends count as done.
constexpr std::size_t sendBacklogLimit = 262144;
/// One socket read takes at most this much ciphertext: enough for a burst of
/// records, so bulk transfers wake the reader once per burst.
constexpr std::size_t networkReadLimit = 131072;

/// A handshake that settled no application protocol: the peer ignored ours.
error_code noApplicationProtocol() {
    return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_NO_APPLICATION_PROTOCOL)), asio::error::get_ssl_category()};
}

SSL* newConnection(const TLSParameters& parameters) {
    SSL* connection = SSL_new(parameters.context());
    if (connection == nullptr) throw TLSParametersError("cannot create a TLS connection");
    return connection;
}

std::optional<SecurityMetadata> negotiatedSecurity(SSL* connection) {
    auto chain = checkedPeerChain(connection);
    if (!chain) return std::nullopt;
    SecurityMetadata security;
    security.version = static_cast<std::uint16_t>(SSL_version(connection));
    const unsigned char* protocol = nullptr;
    unsigned int length = 0;
    SSL_get0_alpn_selected(connection, &protocol, &length);
    if (length > 0) security.applicationProtocol = std::string(textOf(ByteView(protocol, length)));
    security.peerChain = std::move(*chain);
    return security;
}

/// One TLS transport. Everything but the queries runs on `strand_`; the
/// queries read what the strand published under `mutex_`. A transport whose
/// handshake settles on the parameters' own-thread protocol moves to a strand
/// of the secure-transport thread before it reports ready; work posted to the
/// old strand by then follows it there.
class TransportCore : public std::enable_shared_from_this<TransportCore> {
public:
    TransportCore(tcp::socket socket, std::shared_ptr<const TLSParameters> parameters,
                  const std::optional<TransportEndpoint>& dialTarget)
        : strand_(socket.get_executor()),
          parameters_(std::move(parameters)),
          socket_(std::move(socket)),
          engine_(newConnection(*parameters_), dialTarget.has_value()) {
        if (dialTarget) dialer_ = std::make_shared<TCPDialer>(socket_, *dialTarget, parameters_->ipv4Only);
    }
    ~TransportCore() { forgetCheckedPeerChain(engine_.native()); }
    TransportCore(const TransportCore&) = delete;
    TransportCore& operator=(const TransportCore&) = delete;

    void start(SecureTransport::Handlers handlers) {
        onStrand([self = shared_from_this(), handlers = std::move(handlers)]() mutable {
            self->startOnStrand(std::move(handlers));
        });
    }

    void cancel() {
        if (cancelRequested_.exchange(true)) return;
        onStrand([self = shared_from_this()] { self->cancelOnStrand(); });
    }

    std::optional<TransportPath> currentPath() const {
        std::lock_guard lock(mutex_);
        return path_;
    }

    std::optional<SecurityMetadata> security() const {
        std::lock_guard lock(mutex_);
        return security_;
    }

    std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context, std::size_t length) {
        if (!security()) return std::nullopt;
        // The exporter reads only secrets the finished handshake fixed, so it
        // may run beside the strand's reads and writes.
        try {
            return net::exportKeyingMaterial(engine_.native(), label, context, length);
        } catch (const TLSKeyingMaterialError&) {
            return std::nullopt;
        }
    }

    std::optional<TransportBufferCounters> bufferCounters() const {
        std::lock_guard lock(mutex_);
        return socketBufferCounters(descriptor_);
    }

    void receive(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion) {
        onStrand([self = shared_from_this(), maximumLength, completion = std::move(completion)]() mutable {
            self->receiveOnStrand(maximumLength, std::move(completion));
        });
    }

    void send(Bytes bytes, SecureTransport::SendCompletion completion) {
        onStrand([self = shared_from_this(), bytes = std::move(bytes), completion = std::move(completion)]() mutable {
            self->sendOnStrand(std::move(bytes), std::move(completion));
        });
    }

private:
    struct PendingReceive {
        std::size_t limit = 0;
        /// Grown to what the fed records can hold, never to the whole limit
        /// at once: a buffer is cleared to its size, and records as small as
        /// an acknowledgement are common.
        Bytes buffer;
        SecureTransport::ReceiveCompletion completion;
    };
    struct PendingSend {
        Bytes bytes;
        SecureTransport::SendCompletion completion;
    };

    bool isDial() const { return dialer_ != nullptr; }

    // --- strand -------------------------------------------------------------

    asio::any_io_executor strand() const {
        std::lock_guard lock(mutex_);
        return strand_;
    }

    /// Runs `step` on the transport's strand, the one it moved to included:
    /// a step that finds it left the strand it was posted to goes after it.
    template <class Step>
    void onStrand(Step step) {
        auto target = strand();
        asio::post(target, [self = shared_from_this(), target, step = std::move(step)]() mutable {
            // Read without the lock: the strand changes only on itself.
            if (self->strand_ != target) return self->onStrand(std::move(step));
            step();
        });
    }

    /// On the strand, with no socket operation under way: carries the socket
    /// to a new strand of `executor`. A bulk carrier's records are sealed
    /// there while its owner's thread builds the next packets.
    void moveTo(const asio::any_io_executor& executor) {
        auto next = asio::make_strand(executor);
        error_code error;
        auto protocol = socket_.local_endpoint(error).protocol();
        int descriptor = error ? -1 : socket_.release(error);
        tcp::socket moved(next);
        if (!error) moved.assign(protocol, descriptor, error);
        // A released descriptor the new socket did not take belongs to no socket: close it here.
        if (error && descriptor >= 0) ::close(descriptor);
        if (error) return fail(error);
        socket_ = std::move(moved);
        // Nothing of the old strand stays, since its context may end first:
        // the dialer's timers, the handle of the handshake's task (ending now).
        dialer_.reset();
        establishing_ = {};
        std::lock_guard lock(mutex_);
        strand_ = next;
    }

    // --- life ---------------------------------------------------------------

    void startOnStrand(SecureTransport::Handlers handlers) {
        if (started_) return;
        started_ = true;
        handlers_ = std::move(handlers);
        if (cancelled_) {
            reportState(TransportState::cancelled, {});
            return;
        }
        std::weak_ptr<TransportCore> weak = weak_from_this();
        // Only changes matter: the handshake reads the connection's path
        // itself. One monitor serves every transport, so a network event
        // costs one reading of the machine's path, not one per connection.
        pathObserver_ = std::make_unique<SharedPathObserver>([weak](const NetworkPath&) {
            if (auto self = weak.lock()) self->onStrand([self] { self->networkChanged(); });
        });
        establishing_ = runtime::spawn(strand_, establish(shared_from_this()));
    }

    static asio::awaitable<void> establish(std::shared_ptr<TransportCore> self) {
        try {
            if (self->isDial()) {
                // Named, not a temporary inside co_await: g++ 12 may destroy those twice.
                TCPDialer::Waiting waiting = [self](const error_code& refusal) {
                    self->reportState(TransportState::waiting, refusal);
                };
                auto connecting = self->dialer_->connect(std::move(waiting));
                error_code failure = co_await std::move(connecting);
                if (self->cancelled_) co_return;
                if (failure) {
                    self->fail(failure);
                    co_return;
                }
                // Connected after waiting: on to the handshake.
                self->reportState(TransportState::preparing, {});
            }
            co_await self->handshake();
        } catch (...) {
            // Socket errors are values, so what gets here is the task's
            // cancellation (which cancelOnStrand() reported) or a failure of
            // the name services, which ends the transport.
            if (!self->cancelled_) self->fail(asio::error::operation_aborted);
        }
    }

    void cancelOnStrand() {
        if (cancelled_) return;
        cancelled_ = true;
        establishing_.cancel();
        if (pathObserver_) pathObserver_->cancel();
        if (dialer_) dialer_->stop();
        closeSocket();
        if (started_) reportState(TransportState::cancelled, {});
    }

    /// Ends the transport with `error` (failed), unless it ended already.
    void fail(const error_code& error) {
        if (cancelled_ || state_ == TransportState::failed) return;
        if (pathObserver_) pathObserver_->cancel();
        closeSocket();
        reportState(TransportState::failed, error);
    }

    void closeSocket() {
        closedLocally_ = true;
        std::lock_guard lock(mutex_);
        descriptor_ = -1;
        error_code ignored;
        socket_.close(ignored);
    }

    void reportState(TransportState state, const error_code& error) {
        if (state == state_ && error == reportedError_) return;
        state_ = state;
        reportedError_ = error;
        if (handlers_.state) handlers_.state(state, error);
    }

    void networkChanged() {
        if (cancelled_) return;
        if (state_ == TransportState::waiting) dialer_->retry();
        refreshPath();
    }

    // --- handshake ----------------------------------------------------------

    asio::awaitable<void> handshake() {
        networkInput_.resize(networkReadLimit);
        error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        error_code error;
        {
            std::lock_guard lock(mutex_);
            descriptor_ = socket_.native_handle();
        }
        refreshPath();
        for (;;) {
            auto progress = engine_.handshake(error);
            // Alerts go out too: the peer learns why its handshake failed.
            error_code writeError;
            if (engine_.hasOutput()) {
                engine_.takeOutput(networkOutput_);
                co_await asio::async_write(socket_, asio::buffer(networkOutput_), unforwarded(writeError));
                if (cancelled_) co_return;
            }
            using Progress = TLSRecordEngine::Progress;
            if (progress == Progress::done && !writeError) break;
            if (progress == Progress::needsInput && !writeError) {
                std::size_t count = co_await socket_.async_read_some(asio::buffer(networkInput_), unforwarded(error));
                if (cancelled_) co_return;
                if (!error) {
                    engine_.feed(ByteView(networkInput_.data(), count));
                    continue;
                }
                if (error == asio::error::eof) error = asio::ssl::error::stream_truncated;
            } else if (progress == Progress::peerClosed) {
                error = asio::ssl::error::stream_truncated;
            } else if (progress != Progress::failed) {
                error = writeError;
            }
            fail(error);
            co_return;
        }
        auto security = negotiatedSecurity(engine_.native());
        if (!security || !security->applicationProtocol) {
            fail(noApplicationProtocol());
            co_return;
        }
        const bool ownThread =
            parameters_->ownThreadProtocol && security->applicationProtocol == parameters_->ownThreadProtocol;
        {
            std::lock_guard lock(mutex_);
            security_ = std::move(security);
        }
        if (!ownThread) {
            reportState(TransportState::ready, {});
            co_return;
        }
        moveTo(secureTransportExecutor());
        if (state_ != TransportState::failed) onStrand([self = shared_from_this()] { self->becomeReady(); });
    }

    void becomeReady() {
        if (!cancelled_) reportState(TransportState::ready, {});
    }

    /// Reads the path again; a changed one goes to the path handler.
    void refreshPath() {
        if (cancelled_ || state_ == TransportState::failed) return;
        auto path = connectedSocketPath(socket_);
        if (!path) return;
        bool changed = false;
        {
            std::lock_guard lock(mutex_);
            changed = path_.has_value() && path_ != path;
            path_ = path;
        }
        if (changed && handlers_.path) handlers_.path(*path);
    }

    // --- data -----------------------------------------------------------------

    /// Why an operation cannot start now, if it cannot.
    std::optional<error_code> unusable() const {
        if (closedLocally_) return make_error_code(SocketError::closedLocally);
        if (state_ != TransportState::ready) return error_code(asio::error::not_connected);
        return std::nullopt;
    }

    /// The error an operation ended with, as its caller sees it.
    error_code reported(const error_code& error) const {
        return closedLocally_ ? make_error_code(SocketError::closedLocally) : error;
    }

    void receiveOnStrand(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion) {
        if (auto error = unusable()) return completion(std::nullopt, false, *error);
        if (maximumLength == 0) return completion(std::nullopt, false, asio::error::invalid_argument);
        if (receive_) return completion(std::nullopt, false, asio::error::already_started);
        receive_.emplace(PendingReceive{std::min(maximumLength, tlsReceiveChunkLimit), {}, std::move(completion)});
        continueReceive();
    }

    /// Hands over every byte the records already fed hold; reads the socket
    /// only when they hold none.
    void continueReceive() {
        std::size_t count = 0;
        error_code error;
        const std::size_t room = std::min(receive_->limit, engine_.readableBound());
        if (room > receive_->buffer.size()) receive_->buffer.resize(room);
        auto progress = receive_->buffer.empty() ? TLSRecordEngine::Progress::needsInput
                                                 : engine_.read(receive_->buffer, count, error);
        // Reading may have produced records of its own (an answer to a key update).
        pumpOutput();
        switch (progress) {
            case TLSRecordEngine::Progress::done:
                receive_->buffer.resize(count);
                return finishReceive(std::move(receive_->buffer), false, {});
            case TLSRecordEngine::Progress::peerClosed:
                return finishReceive(std::nullopt, true, {});
            case TLSRecordEngine::Progress::failed:
                finishReceive(std::nullopt, false, reported(error));
                return fail(error);
            case TLSRecordEngine::Progress::needsInput:
                break;
        }
        socket_.async_read_some(asio::buffer(networkInput_), [self = shared_from_this()](const error_code& error,
                                                                                       std::size_t count) {
            if (!error) {
                self->engine_.feed(ByteView(self->networkInput_.data(), count));
                return self->continueReceive();
            }
            // A peer that closed its socket without a close_notify finished too.
            if (error == asio::error::eof && !self->closedLocally_) return self->finishReceive(std::nullopt, true, {});
            self->finishReceive(std::nullopt, false, self->reported(error));
            self->fail(error);
        });
    }

    void finishReceive(std::optional<Bytes> bytes, bool complete, const error_code& error) {
        auto completion = std::move(receive_->completion);
        receive_.reset();
        completion(std::move(bytes), complete, error);
    }

    void sendOnStrand(Bytes bytes, SecureTransport::SendCompletion completion) {
        if (auto error = unusable()) return completion(*error);
        queuedSends_.push_back({std::move(bytes), std::move(completion)});
        pumpOutput();
    }

    /// Encrypts the queued sends and keeps one socket write going with every
    /// record waiting. Like a socket's own buffer, a send completes once its
    /// records are queued while no more than `sendBacklogLimit` bytes wait;
    /// past that it completes when the write carrying it finishes, which holds
    /// a fast writer back. While a write is under way, sends are encrypted only
    /// up to that limit.
    void pumpOutput() {
        if (closedLocally_) return;
        std::vector<SecureTransport::SendCompletion> accepted;
        while (!queuedSends_.empty() && (!writing_ || backlog() < sendBacklogLimit)) {
            auto pending = std::move(queuedSends_.front());
            queuedSends_.pop_front();
            error_code error;
            if (!engine_.write(pending.bytes, error)) {
                // Nothing of these reaches the peer now, the sends taken in this pass included.
                encryptedSends_.push_back(std::move(pending.completion));
                for (auto& completion : accepted) encryptedSends_.push_back(std::move(completion));
                return endSends(error);
            }
            auto& into = backlog() <= sendBacklogLimit ? accepted : encryptedSends_;
            into.push_back(std::move(pending.completion));
        }
        if (!writing_ && engine_.hasOutput()) {
            engine_.takeOutput(networkOutput_);
            writingSends_ = std::exchange(encryptedSends_, {});
            writing_ = true;
            asio::async_write(socket_, asio::buffer(networkOutput_),
                              [self = shared_from_this()](const error_code& error, std::size_t) {
                                  self->writing_ = false;
                                  if (error) return self->endSends(error);
                                  auto written = std::exchange(self->writingSends_, {});
                                  // The next records go to the socket before their callers hear.
                                  self->pumpOutput();
                                  completeSends(std::move(written));
                              });
        }
        completeSends(std::move(accepted));
    }

    /// Ciphertext not yet handed to the kernel.
    std::size_t backlog() const { return (writing_ ? networkOutput_.size() : 0) + engine_.outputSize(); }

    static void completeSends(std::vector<SecureTransport::SendCompletion> completions) {
        for (auto& completion : completions) completion({});
    }

    /// Every send not yet written fails with `error`, and so does the transport.
    void endSends(const error_code& error) {
        auto writing = std::exchange(writingSends_, {});
        auto encrypted = std::exchange(encryptedSends_, {});
        auto queued = std::exchange(queuedSends_, {});
        for (auto& completion : writing) completion(reported(error));
        for (auto& completion : encrypted) completion(reported(error));
        for (auto& pending : queued) pending.completion(reported(error));
        fail(error);
    }

    asio::any_io_executor strand_;
    std::shared_ptr<const TLSParameters> parameters_;
    tcp::socket socket_;
    TLSRecordEngine engine_;
    /// Connects the socket of a dial; none for an accepted transport.
    std::shared_ptr<TCPDialer> dialer_;
    std::atomic<bool> cancelRequested_{false};

    // Strand only.
    SecureTransport::Handlers handlers_;
    bool started_ = false;
    bool cancelled_ = false;
    bool closedLocally_ = false;
    TransportState state_ = TransportState::preparing;
    error_code reportedError_;
    runtime::Task<void> establishing_;
    std::unique_ptr<SharedPathObserver> pathObserver_;
    std::optional<PendingReceive> receive_;
    /// Sends not yet encrypted.
    std::deque<PendingSend> queuedSends_;
    /// Sends past the backlog limit whose records wait in the engine's output.
    std::vector<SecureTransport::SendCompletion> encryptedSends_;
    /// Sends past the backlog limit whose records the socket write under way carries.
    std::vector<SecureTransport::SendCompletion> writingSends_;
    bool writing_ = false;
    /// Sized when the handshake begins: a dial that never connects (most
    /// of a race's) should not pay for a read buffer.
    Bytes networkInput_;
    Bytes networkOutput_;

    // Published for the queries.
    mutable std::mutex mutex_;
    std::optional<TransportPath> path_;
    std::optional<SecurityMetadata> security_;
    /// The connected socket, for the kernel's buffer counters; -1 when none.
    int descriptor_ = -1;
};

/// What the owner holds: letting go of it ends the transport.
class TLSTransportHandle final : public SecureTransport {
public:
    explicit TLSTransportHandle(std::shared_ptr<TransportCore> core) : core_(std::move(core)) {}
    ~TLSTransportHandle() override { core_->cancel(); }
    TLSTransportHandle(const TLSTransportHandle&) = delete;
    TLSTransportHandle& operator=(const TLSTransportHandle&) = delete;

    void start(Handlers handlers) override { core_->start(std::move(handlers)); }
    void cancel() override { core_->cancel(); }
    std::optional<TransportPath> currentPath() const override { return core_->currentPath(); }
    std::optional<SecurityMetadata> security() const override { return core_->security(); }
    std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context,
                                              std::size_t length) const override {
        return core_->exportKeyingMaterial(label, context, length);
    }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
        core_->receive(maximumLength, std::move(completion));
    }
    void send(Bytes bytes, SendCompletion completion) override { core_->send(std::move(bytes), std::move(completion)); }
    std::optional<TransportBufferCounters> bufferCounters() const override { return core_->bufferCounters(); }

private:
    std::shared_ptr<TransportCore> core_;
};

}  // namespace

std::shared_ptr<SecureTransport> TLSTransport::dial(const runtime::asio::any_io_executor& executor,
                                                    TransportEndpoint endpoint,
                                                    std::shared_ptr<const TLSParameters> parameters) {
    tcp::socket socket(asio::make_strand(executor));
    auto core = std::make_shared<TransportCore>(std::move(socket), std::move(parameters), std::move(endpoint));
    return std::make_shared<TLSTransportHandle>(std::move(core));
}

std::shared_ptr<SecureTransport> TLSTransport::accepted(runtime::asio::ip::tcp::socket socket,
                                                        std::shared_ptr<const TLSParameters> parameters) {
    auto core = std::make_shared<TransportCore>(std::move(socket), std::move(parameters), std::nullopt);
    return std::make_shared<TLSTransportHandle>(std::move(core));
}

}  // namespace vantely::net
