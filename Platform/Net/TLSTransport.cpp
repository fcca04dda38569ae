#include "Platform/Net/TLSTransport.hpp"

#include <linux/sockios.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>

#include <atomic>
#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <deque>
#include <mutex>

#include "Platform/Net/PathMonitor.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/TCPDialer.hpp"
#include "Platform/Net/TCPTransportPath.hpp"
#include "Platform/Net/TLSKeyingMaterial.hpp"
#include "Platform/Net/TLSPeerVerification.hpp"
#include "Platform/Net/UnforwardedAwait.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;
using boost::system::error_code;
using TLSStream = asio::ssl::stream<tcp::socket>;

/// One receive never allocates more than this: a TLS record holds at most
/// 16 KiB of data (RFC 8446 section 5.1), so a read never yields more anyway.
constexpr std::size_t receiveChunkLimit = 65536;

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
/// queries read what the strand published under `mutex_`.
class TransportCore : public std::enable_shared_from_this<TransportCore> {
public:
    TransportCore(tcp::socket socket, std::shared_ptr<const TLSParameters> parameters,
                  const std::optional<TransportEndpoint>& dialTarget)
        : strand_(socket.get_executor()),
          parameters_(std::move(parameters)),
          stream_(std::move(socket), newConnection(*parameters_)) {
        if (dialTarget) dialer_ = std::make_shared<TCPDialer>(this->socket(), *dialTarget, parameters_->ipv4Only);
    }

    void start(SecureTransport::Handlers handlers) {
        asio::post(strand_, [self = shared_from_this(), handlers = std::move(handlers)]() mutable {
            self->startOnStrand(std::move(handlers));
        });
    }

    void cancel() {
        if (cancelRequested_.exchange(true)) return;
        asio::post(strand_, [self = shared_from_this()] { self->cancelOnStrand(); });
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
            return net::exportKeyingMaterial(stream_.native_handle(), label, context, length);
        } catch (const TLSKeyingMaterialError&) {
            return std::nullopt;
        }
    }

    std::optional<TransportBufferCounters> bufferCounters() const {
        std::lock_guard lock(mutex_);
        if (descriptor_ < 0) return std::nullopt;
        int received = 0;
        int unacknowledged = 0;
        if (::ioctl(descriptor_, SIOCINQ, &received) != 0 || ::ioctl(descriptor_, SIOCOUTQ, &unacknowledged) != 0)
            return std::nullopt;
        return TransportBufferCounters{static_cast<std::uint64_t>(received),
                                       static_cast<std::uint64_t>(unacknowledged)};
    }

    void receive(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion) {
        asio::post(strand_, [self = shared_from_this(), maximumLength, completion = std::move(completion)]() mutable {
            self->receiveOnStrand(maximumLength, std::move(completion));
        });
    }

    void send(Bytes bytes, SecureTransport::SendCompletion completion) {
        asio::post(strand_, [self = shared_from_this(), bytes = std::move(bytes),
                             completion = std::move(completion)]() mutable {
            self->sendOnStrand(std::move(bytes), std::move(completion));
        });
    }

private:
    struct PendingSend {
        std::shared_ptr<const Bytes> bytes;
        SecureTransport::SendCompletion completion;
    };

    bool isDial() const { return dialer_ != nullptr; }
    tcp::socket& socket() { return stream_.next_layer(); }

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
        pathMonitor_ = std::make_unique<PathMonitor>(strand_, [weak](const NetworkPath&) {
            if (auto self = weak.lock()) asio::post(self->strand_, [self] { self->networkChanged(); });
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
        if (pathMonitor_) pathMonitor_->cancel();
        if (dialer_) dialer_->stop();
        closeSocket();
        if (started_) reportState(TransportState::cancelled, {});
    }

    /// Ends the transport with `error` (failed), unless it ended already.
    void fail(const error_code& error) {
        if (cancelled_ || state_ == TransportState::failed) return;
        if (pathMonitor_) pathMonitor_->cancel();
        closeSocket();
        reportState(TransportState::failed, error);
    }

    void closeSocket() {
        closedLocally_ = true;
        std::lock_guard lock(mutex_);
        descriptor_ = -1;
        error_code ignored;
        socket().close(ignored);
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
        error_code error;
        socket().set_option(tcp::no_delay(true), error);
        {
            std::lock_guard lock(mutex_);
            descriptor_ = socket().native_handle();
        }
        refreshPath();
        auto role = isDial() ? TLSStream::client : TLSStream::server;
        co_await stream_.async_handshake(role, unforwarded(error));
        if (cancelled_) co_return;
        if (error) {
            fail(error);
            co_return;
        }
        auto security = negotiatedSecurity(stream_.native_handle());
        if (!security || !security->applicationProtocol) {
            fail(noApplicationProtocol());
            co_return;
        }
        {
            std::lock_guard lock(mutex_);
            security_ = std::move(security);
        }
        reportState(TransportState::ready, {});
    }

    /// Reads the path again; a changed one goes to the path handler.
    void refreshPath() {
        if (cancelled_ || state_ == TransportState::failed) return;
        auto path = connectedSocketPath(socket());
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
        if (receiving_) return completion(std::nullopt, false, asio::error::already_started);
        receiving_ = true;
        auto buffer = std::make_shared<Bytes>(std::min(maximumLength, receiveChunkLimit));
        stream_.async_read_some(asio::buffer(*buffer), [self = shared_from_this(), buffer,
                                                        completion = std::move(completion)](
                                                           const error_code& error, std::size_t count) {
            self->receiving_ = false;
            bool peerFinished = error == asio::error::eof || error == asio::ssl::error::stream_truncated;
            if (peerFinished && !self->closedLocally_) return completion(std::nullopt, true, {});
            if (error) {
                completion(std::nullopt, false, self->reported(error));
                return self->fail(error);
            }
            buffer->resize(count);
            completion(std::move(*buffer), false, {});
        });
    }

    void sendOnStrand(Bytes bytes, SecureTransport::SendCompletion completion) {
        if (auto error = unusable()) return completion(*error);
        sends_.push_back({std::make_shared<const Bytes>(std::move(bytes)), std::move(completion)});
        if (sends_.size() == 1) writeFirst();
    }

    void writeFirst() {
        auto bytes = sends_.front().bytes;
        asio::async_write(stream_, asio::buffer(*bytes),
                          [self = shared_from_this(), bytes](const error_code& error, std::size_t) {
                              self->finishWrite(error);
                          });
    }

    void finishWrite(const error_code& error) {
        if (error) {
            auto failed = std::move(sends_);
            sends_.clear();
            for (auto& pending : failed) pending.completion(reported(error));
            return fail(error);
        }
        auto written = std::move(sends_.front());
        sends_.pop_front();
        if (!sends_.empty()) writeFirst();
        written.completion({});
    }

    asio::any_io_executor strand_;
    std::shared_ptr<const TLSParameters> parameters_;
    TLSStream stream_;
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
    std::unique_ptr<PathMonitor> pathMonitor_;
    bool receiving_ = false;
    std::deque<PendingSend> sends_;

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
