/*
 * Carries one reliable byte stream over a datagram path by driving an ngtcp2 engine. Public calls
 * post to a strand, which owns the engine and buffers; the mutex covers what the query methods
 * read from other threads. Arriving datagrams go through receiveDatagram into the engine, whose
 * callbacks only set flags and fill receiveBuffer_; settle then turns these into readiness, stream
 * delivery, completed receives and a flush. Outgoing bytes wait in sendQueue_ until flush packs
 * them into packets and arms the timer for the engine's next deadline. A client builds its engine
 * in start, a server on the first acceptable datagram after listen, and either kind finishes once
 * through end.
 */
#include "Platform/Net/QUIC/QUICConnection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <cstring>
#include <system_error>

#include "Platform/Net/QUIC/QUICError.hpp"
#include "Platform/Net/QUIC/QUICTLSSession.hpp"
#include "Platform/Net/RouteLookup.hpp"
#include "Platform/Net/SocketEndpoint.hpp"
#include "Platform/Net/SocketError.hpp"

namespace vantely::net {
namespace {

namespace asio = runtime::asio;
using asio::ip::udp;
using boost::system::error_code;

/// Connection IDs this side issues (RFC 9000 section 5.1 allows up to 20 bytes).
constexpr std::size_t connectionIDLength = 16;
/// Packets one flush writes before it lets the reader in.
constexpr std::size_t writeBurst = 65536 / QUICLimits::datagramSize;
/// One receive never hands out more than this.
constexpr std::size_t quicReceiveChunkLimit = 65536;

// The engine counts time in nanoseconds and the clock's count is passed on unconverted. armTimer
// relies on the same clock when it turns an engine expiry back into a ContinuousInstant.
ngtcp2_tstamp now() {
    return static_cast<ngtcp2_tstamp>(runtime::ContinuousClock::now().time_since_epoch().count());
}

ngtcp2_cid randomID() {
    ngtcp2_cid id;
    // The length is fixed because short-header packets do not carry the length of their ID:
    // belongsToConnection has to pass the same constant to parse them.
    id.datalen = connectionIDLength;
    (void)gnutls_rnd(GNUTLS_RND_RANDOM, id.data, id.datalen);
    return id;
}

/// How OpenSSL reports a TLS alert, so both TLS stacks classify alike.
error_code tlsAlert(std::uint8_t alert) {
    // OpenSSL numbers a received alert as 1000 plus its code, so alert 40 (handshake_failure)
    // becomes reason 1040 in the SSL library's error space.
    return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_AD_REASON_OFFSET + alert)), asio::error::get_ssl_category()};
}

// A chain this side turned down gets the code OpenSSL uses for a failed verification; fail picks
// it over the plain alert when the TLS session says it refused the peer.
error_code refusedPeerChain() {
    return {static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED)),
            asio::error::get_ssl_category()};
}

// The path counts as satisfied only if a route lookup finds the link that leads to the remote
// address. Without one the interface list stays empty, but both endpoints are still filled in.
TransportPath loopbackPath(const udp::endpoint& local, const udp::endpoint& remote) {
    TransportPath path;
    if (auto link = outgoingLink(addressBytes(remote.address()))) {
        path.path.satisfied = true;
        path.path.interfaces.push_back({link->name, link->kind, link->index, link->facts});
    }
    path.remote = HostPortEndpoint{remote.address().to_string(), remote.port()};
    path.local = HostPortEndpoint{local.address().to_string(), local.port()};
    return path;
}

void fillSettings(ngtcp2_settings& settings, ngtcp2_transport_params& params) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now();
    // The packet size is fixed and path MTU discovery is off, so each packet fits one datagramSize
    // slot of written_.
    settings.max_tx_udp_payload_size = QUICLimits::datagramSize;
    settings.no_pmtud = 1;
    ngtcp2_transport_params_default(&params);
    // These are opening credits only. serveReceive extends both the connection and the stream
    // window as the reader takes bytes; without that the peer would stall once they were used up.
    params.initial_max_data = QUICLimits::connectionWindow;
    params.initial_max_stream_data_bidi_local = QUICLimits::streamWindow;
    params.initial_max_stream_data_bidi_remote = QUICLimits::streamWindow;
    // Zero here and in the unidirectional stream count below keeps the peer from opening one-way
    // streams, which nothing in this class reads.
    params.initial_max_stream_data_uni = 0;
    params.initial_max_streams_bidi = QUICLimits::bidirectionalStreams;
    params.initial_max_streams_uni = 0;
    params.max_idle_timeout = QUICLimits::idleTimeoutSeconds * NGTCP2_SECONDS;
    params.max_udp_payload_size = QUICLimits::datagramSize;
}

}  // namespace

/// The engine's callbacks; they only record what happened, and the strand
/// acts on it once the engine call returns.
struct QUICConnection::Callbacks {
    static QUICConnection& of(void* user) { return *static_cast<QUICConnection*>(user); }

    // The ngtcp2 crypto helpers reach the engine through this. It reads engine_ at the time of the
    // call, so it follows makeEngine setting the pointer and end clearing it.
    static ngtcp2_conn* engineOf(ngtcp2_crypto_conn_ref* reference) {
        return static_cast<QUICConnection*>(reference->user_data)->engine_;
    }
    static int handshakeCompleted(ngtcp2_conn*, void* user) {
        of(user).handshakeDone_ = true;
        return 0;
    }
    static int streamOpened(ngtcp2_conn*, std::int64_t id, void* user) {
        auto& self = of(user);
        // The peer may open one stream; the engine refuses a second.
        if (self.role_ == Role::server && !self.streamID_ && ngtcp2_is_bidi_stream(id)) self.streamID_ = id;
        return 0;
    }
    // Bytes are only buffered here and no window is given back: that waits until serveReceive
    // hands them to the reader, so a slow reader holds the peer to the advertised window.
    static int streamData(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t, const std::uint8_t* data,
                          std::size_t length, void* user, void*) {
        auto& self = of(user);
        if (!self.streamID_ || *self.streamID_ != id) return 0;
        self.receiveBuffer_.append(ByteView(data, length));
        // The end of the stream is only noted; serveReceive reports it after the buffered bytes
        // have been read.
        if ((flags & NGTCP2_STREAM_DATA_FLAG_FIN) != 0) self.peerFinished_ = true;
        return 0;
    }
    static int streamAcknowledged(ngtcp2_conn*, std::int64_t, std::uint64_t offset, std::uint64_t length, void* user,
                                  void*) {
        // The engine reports contiguous progress, so offset plus length is the total acknowledged
        // so far: offset 1000 with length 200 means everything before byte 1200 has arrived.
        of(user).sendQueue_.acknowledged(offset + length);
        return 0;
    }
    /// The stream ends only when the peer resets it: this side never finishes it.
    static int streamClosed(ngtcp2_conn*, std::uint32_t, std::int64_t, std::uint64_t, void* user, void*) {
        of(user).streamAborted_ = true;
        return 0;
    }
    static int streamReset(ngtcp2_conn*, std::int64_t, std::uint64_t, std::uint64_t, void* user, void*) {
        of(user).streamAborted_ = true;
        return 0;
    }
    // The peer no longer wants this side's bytes. As the connection exists for its one stream,
    // settle ends all of it, just as it does for a reset.
    static int stopSending(ngtcp2_conn*, std::int64_t, std::uint64_t, void* user, void*) {
        of(user).streamAborted_ = true;
        return 0;
    }
    static void random(std::uint8_t* destination, std::size_t length, const ngtcp2_rand_ctx*) {
        (void)gnutls_rnd(GNUTLS_RND_RANDOM, destination, length);
    }
    // Draws a further connection ID and the stateless reset token that belongs to it. If either
    // draw fails the callback fails, and the engine hands that error back to whoever called it.
    static int newConnectionID(ngtcp2_conn*, ngtcp2_cid* id, std::uint8_t* token, std::size_t length, void*) {
        id->datalen = length;
        if (gnutls_rnd(GNUTLS_RND_RANDOM, id->data, length) != 0 ||
            gnutls_rnd(GNUTLS_RND_RANDOM, token, NGTCP2_STATELESS_RESET_TOKENLEN) != 0)
            return NGTCP2_ERR_CALLBACK_FAILURE;
        return 0;
    }

    // The roles differ only in how they treat the first Initial packet and in Retry, which only a
    // client receives. Value initialization leaves the callbacks not named here null, which tells
    // the engine they are absent.
    static ngtcp2_callbacks table(Role role) {
        ngtcp2_callbacks callbacks{};
        if (role == Role::client) {
            callbacks.client_initial = ngtcp2_crypto_client_initial_cb;
            callbacks.recv_retry = ngtcp2_crypto_recv_retry_cb;
        } else {
            callbacks.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
        }
        callbacks.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
        callbacks.encrypt = ngtcp2_crypto_encrypt_cb;
        callbacks.decrypt = ngtcp2_crypto_decrypt_cb;
        callbacks.hp_mask = ngtcp2_crypto_hp_mask_cb;
        callbacks.update_key = ngtcp2_crypto_update_key_cb;
        callbacks.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
        callbacks.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
        callbacks.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
        callbacks.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
        callbacks.handshake_completed = handshakeCompleted;
        callbacks.stream_open = streamOpened;
        callbacks.recv_stream_data = streamData;
        callbacks.acked_stream_data_offset = streamAcknowledged;
        callbacks.stream_close = streamClosed;
        callbacks.stream_reset = streamReset;
        callbacks.stream_stop_sending = stopSending;
        callbacks.rand = random;
        callbacks.get_new_connection_id = newConnectionID;
        return callbacks;
    }
};

QUICConnection::QUICConnection(const asio::any_io_executor& executor, Role role,
                               std::shared_ptr<QUICDatagramPath> path, QUICParameters parameters)
    : strand_(asio::make_strand(executor)),
      role_(role),
      parameters_(std::move(parameters)),
      datagramPath_(std::move(path)),
      localEndpoint_(datagramPath_->localEndpoint()),
      peerEndpoint_(datagramPath_->peerEndpoint()),
      timer_(strand_) {
    // One slot per packet of the largest burst: flush writes packet n at n times datagramSize.
    written_.resize(writeBurst * QUICLimits::datagramSize);
    path_ = loopbackPath(localEndpoint_, peerEndpoint_);
}

// end has normally deleted the engine and cleared the pointer already; this covers a connection
// dropped without ending.
QUICConnection::~QUICConnection() {
    if (engine_ != nullptr) ngtcp2_conn_del(engine_);
}

// --- queries -------------------------------------------------------------------

std::optional<TransportPath> QUICConnection::currentPath() const {
    std::lock_guard lock(mutex_);
    return path_;
}

// Empty until the handshake completes and becomeReady stores it. end does not clear it, so it can
// still be read afterwards.
std::optional<SecurityMetadata> QUICConnection::security() const {
    std::lock_guard lock(mutex_);
    return security_;
}

std::optional<Bytes> QUICConnection::exportKeyingMaterial(std::string_view label, ByteView context,
                                                          std::size_t length) const {
    // end resets tls_ under this same lock, so the session cannot disappear during an export. Once
    // the connection has ended the answer is nothing, even though security_ is still set.
    std::lock_guard lock(mutex_);
    if (!security_ || !tls_) return std::nullopt;
    return tls_->exportKeyingMaterial(label, context, length);
}

// --- life ----------------------------------------------------------------------

void QUICConnection::listen(Arrivals arrivals) {
    asio::post(strand_, [self = shared_from_this(), arrivals = std::move(arrivals)]() mutable {
        // A connection that ended before anyone listened had nobody to tell, so the stored error
        // is delivered now.
        if (self->ended_) {
            if (arrivals.ended) arrivals.ended(self->endError_.value_or(make_error_code(SocketError::closedLocally)));
            return;
        }
        self->arrivals_ = std::move(arrivals);
        self->startPath();
    });
}

void QUICConnection::start(SecureTransport::Handlers handlers) {
    // Capturing a shared pointer keeps the connection alive until the posted work has run, which
    // requires that it is owned by a shared_ptr.
    asio::post(strand_, [self = shared_from_this(), handlers = std::move(handlers)]() mutable {
        self->startOnStrand(std::move(handlers));
    });
}

// Only the first start counts; a later one is ignored and its handlers are dropped.
void QUICConnection::startOnStrand(SecureTransport::Handlers handlers) {
    if (started_) return;
    started_ = true;
    handlers_ = std::move(handlers);
    // end reports a state only if start came before it, so an earlier end is reported here from
    // endError_.
    if (ended_) return reportState(cancelled_ ? TransportState::cancelled : TransportState::failed, *endError_);
    if (role_ == Role::server) {
        // A server's stream is handed out once it is ready.
        if (ready_) reportState(TransportState::ready, {});
        return;
    }
    try {
        createClient();
    } catch (const TLSParametersError&) {
        return end(QUICError::protocolViolation, nullptr);
    }
    startPath();
    // Nothing has arrived that would prompt an answer, so this flush is what sends the client's
    // first handshake packet.
    flush();
}

void QUICConnection::cancel() {
    asio::post(strand_, [self = shared_from_this()] {
        // Set before end, which reads it to report closedLocally and the cancelled state. If the
        // connection has already ended, end returns at once, but later sends and receives still
        // see the flag.
        self->cancelled_ = true;
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
        self->end(make_error_code(SocketError::closedLocally), &close);
    });
}

// A client does not know the server's connection ID yet, so QUIC has it begin with a random
// destination, which the server's own choice replaces during the handshake.
void QUICConnection::createClient() {
    ngtcp2_cid destination = randomID();
    ngtcp2_cid source = randomID();
    makeEngine(destination, source, NGTCP2_PROTO_VER_V1, nullptr);
}

bool QUICConnection::createServer(ByteView firstDatagram) {
    ngtcp2_pkt_hd header;
    // A datagram that cannot open a connection is dropped without ending anything, so the listener
    // keeps waiting for one that can.
    if (ngtcp2_accept(&header, firstDatagram.data(), firstDatagram.size()) != 0) return false;
    ngtcp2_cid source = randomID();
    try {
        // The IDs swap sides: the client's source ID becomes this side's destination. The
        // destination the client made up goes into the transport parameters as original_dcid,
        // which the client checks against what it sent.
        makeEngine(header.scid, source, header.version, &header.dcid);
    } catch (const TLSParametersError&) {
        end(QUICError::protocolViolation, nullptr);
        return false;
    }
    // Kept so that belongsToConnection can tell this client's long-header packets from another's.
    clientSourceID_.assign(header.scid.data, header.scid.data + header.scid.datalen);
    return true;
}

void QUICConnection::makeEngine(const ngtcp2_cid& destination, const ngtcp2_cid& source, std::uint32_t version,
                                const ngtcp2_cid* originalDestination) {
    ngtcp2_crypto_conn_ref reference{Callbacks::engineOf, this};
    auto tlsRole = role_ == Role::client ? QUICTLSSession::Role::client : QUICTLSSession::Role::server;
    auto tls = std::make_unique<QUICTLSSession>(tlsRole, parameters_, reference);

    ngtcp2_settings settings;
    ngtcp2_transport_params params;
    fillSettings(settings, params);
    if (originalDestination != nullptr) params.original_dcid = *originalDestination;
    ngtcp2_path path{{localEndpoint_.data(), static_cast<ngtcp2_socklen>(localEndpoint_.size())},
                     {peerEndpoint_.data(), static_cast<ngtcp2_socklen>(peerEndpoint_.size())},
                     nullptr};
    ngtcp2_callbacks callbacks = Callbacks::table(role_);
    ngtcp2_conn* engine = nullptr;
    int created = role_ == Role::client
                      ? ngtcp2_conn_client_new(&engine, &destination, &source, &path, version, &callbacks, &settings,
                                               &params, nullptr, this)
                      : ngtcp2_conn_server_new(&engine, &destination, &source, &path, version, &callbacks, &settings,
                                               &params, nullptr, this);
    // A failed engine creation is thrown as the error type that TLS setup uses, so both callers
    // need a single catch. The TLS session is still a local here and is freed on the way out.
    if (created != 0) throw TLSParametersError(std::string("QUIC engine: ") + ngtcp2_strerror(created));
    ngtcp2_conn_set_tls_native_handle(engine, tls->native());
    // Members are set only once everything has succeeded, so a throw above leaves engine_ null and
    // tls_ unset.
    std::lock_guard lock(mutex_);
    engine_ = engine;
    tls_ = std::move(tls);
}

void QUICConnection::fail(int engineError) {
    // Draining means the peer has closed the connection; QUIC forbids answering, so no close is
    // passed on. Dropped and idle connections below end just as quietly.
    if (engineError == NGTCP2_ERR_DRAINING) return end(peerCloseError(), nullptr);
    if (engineError == NGTCP2_ERR_DROP_CONN || engineError == NGTCP2_ERR_IDLE_CLOSE)
        return end(engineError == NGTCP2_ERR_IDLE_CLOSE ? QUICError::idleTimeout : QUICError::protocolViolation,
                   nullptr);
    ngtcp2_connection_close_error close;
    if (engineError == NGTCP2_ERR_CRYPTO) {
        // The alert and the refusal flag have to be read before end runs, since it destroys both
        // the engine and the TLS session.
        std::uint8_t alert = ngtcp2_conn_get_tls_alert(engine_);
        ngtcp2_connection_close_error_set_transport_error_tls_alert(&close, alert, nullptr, 0);
        return end(tls_->refusedPeer() ? refusedPeerChain() : tlsAlert(alert), &close);
    }
    ngtcp2_connection_close_error_set_transport_error_liberr(&close, engineError, nullptr, 0);
    end(QUICError::protocolViolation, &close);
}

error_code QUICConnection::peerCloseError() const {
    ngtcp2_connection_close_error close;
    ngtcp2_conn_get_connection_close_error(engine_, &close);
    bool transport = close.type == NGTCP2_CONNECTION_CLOSE_ERROR_CODE_TYPE_TRANSPORT;
    // QUIC carries TLS alerts as transport codes 0x0100 to 0x01ff with the alert in the low byte:
    // 0x0130 passes the mask and gives alert 0x30, that is 48, unknown_ca.
    if (transport && (close.error_code & 0xff00) == NGTCP2_CRYPTO_ERROR)
        return tlsAlert(static_cast<std::uint8_t>(close.error_code & 0xff));
    return QUICError::peerClosed;
}

// Everything ends here, and only the first call takes effect. It can run inside settle, flush or a
// timer step and leaves engine_ null, so code that goes on after a call that may end the
// connection has to check ended_ again.
void QUICConnection::end(error_code error, const ngtcp2_connection_close_error* close) {
    if (ended_) return;
    ended_ = true;
    endError_ = error;
    // The close packet has to be written while the engine still exists and before the path closes.
    // It is skipped if a close has already been sent or received.
    if (close != nullptr && engine_ != nullptr && ngtcp2_conn_is_in_closing_period(engine_) == 0 &&
        ngtcp2_conn_is_in_draining_period(engine_) == 0) {
        std::array<std::uint8_t, QUICLimits::datagramSize> packet;
        ngtcp2_path_storage storage;
        ngtcp2_path_storage_zero(&storage);
        auto written = ngtcp2_conn_write_connection_close(engine_, &storage.path, nullptr, packet.data(),
                                                          packet.size(), close, now());
        if (written > 0) sendDatagram(ByteView(packet.data(), static_cast<std::size_t>(written)));
    }
    timer_.cancel();
    // A path never started may be another connection's to be: a refused
    // second dial over a session's link must leave the first one's alone.
    if (pathStarted_) datagramPath_->close();
    {
        // The lock keeps exportKeyingMaterial away from the session while it goes. The engine goes
        // first because it holds the session's native handle.
        std::lock_guard lock(mutex_);
        if (engine_ != nullptr) ngtcp2_conn_del(engine_);
        engine_ = nullptr;
        tls_.reset();
    }

    error_code reported = cancelled_ ? make_error_code(SocketError::closedLocally) : error;
    if (auto receive = std::exchange(pendingReceive_, std::nullopt)) {
        // A peer that finished its stream and then closed has ended in good order, so the waiting
        // reader gets the end of the stream instead of an error.
        if (peerFinished_ && error == QUICError::peerClosed)
            receive->completion(std::nullopt, true, {});
        else
            receive->completion(std::nullopt, false, reported);
    }
    // Sends whose bytes the engine never fully took still get their completion, with the error.
    for (auto& completion : sendQueue_.abandon()) completion(reported);
    // Moved out before the call so the listener hears at most once, and only if no stream was
    // handed to it.
    auto arrivals = std::exchange(arrivals_, {});
    if (!streamDelivered_ && arrivals.ended) arrivals.ended(error);
    if (started_) reportState(cancelled_ ? TransportState::cancelled : TransportState::failed, error);
}

void QUICConnection::reportState(TransportState state, error_code error) {
    if (state == reportedState_) return;
    reportedState_ = state;
    if (handlers_.state) handlers_.state(state, error);
}

// --- input ---------------------------------------------------------------------

void QUICConnection::startPath() {
    if (pathStarted_) return;
    pathStarted_ = true;
    // The path gets a weak reference: the connection owns the path, and a strong one back could
    // keep both alive.
    datagramPath_->start(strand_, weak_from_this());
}

// receiveDatagram only feeds the engine. Acting on the results waits for this call, so one flush
// can answer several datagrams.
void QUICConnection::datagramsReceived() { settle(); }

void QUICConnection::pathFailed() { end(QUICError::socketFailed, nullptr); }

bool QUICConnection::receiveDatagram(ByteView datagram) {
    if (ended_) return false;
    if (engine_ == nullptr) {
        // No engine yet: a client drops the datagram, a server tries to open with it. The result
        // is false only if createServer ended the connection.
        if (role_ == Role::client || !createServer(datagram)) return !ended_;
    } else if (role_ == Role::server && !belongsToConnection(datagram)) {
        return true;
    }
    // The engine is given the same two addresses as in makeEngine for every datagram, so it never
    // sees the peer move.
    ngtcp2_path path{{localEndpoint_.data(), static_cast<ngtcp2_socklen>(localEndpoint_.size())},
                     {peerEndpoint_.data(), static_cast<ngtcp2_socklen>(peerEndpoint_.size())},
                     nullptr};
    ngtcp2_pkt_info info{};
    int result = ngtcp2_conn_read_pkt(engine_, &path, &info, datagram.data(), datagram.size(), now());
    if (result == 0) return true;
    fail(result);
    return false;
}

bool QUICConnection::belongsToConnection(ByteView datagram) const {
    ngtcp2_version_cid identifiers;
    if (ngtcp2_pkt_decode_version_cid(&identifiers, datagram.data(), datagram.size(), connectionIDLength) != 0)
        return false;
    // Long headers name the client's source ID: a second connection's differ.
    bool longHeader = (datagram[0] & 0x80) != 0;
    // The top bit of the first byte marks a long header: 0xc3 has it, 0x43 does not. Short headers
    // carry no source ID to compare, so they are left to the engine.
    if (!longHeader) return true;
    return ByteView(identifiers.scid, identifiers.scidlen).size() == clientSourceID_.size() &&
           std::equal(clientSourceID_.begin(), clientSourceID_.end(), identifiers.scid);
}

// Acts on what the callbacks recorded. The order matters: an aborted stream ends the connection
// before anything else, and readiness comes before the stream is handed out.
void QUICConnection::settle() {
    if (ended_) return;
    if (streamAborted_) {
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
        return end(QUICError::peerClosed, &close);
    }
    if (handshakeDone_ && !ready_) becomeReady();
    // becomeReady ends the connection if it cannot open the stream, and engine_ is then null.
    if (ended_) return;
    if (role_ == Role::server && streamID_ && !streamDelivered_) {
        streamDelivered_ = true;
        if (arrivals_.stream) arrivals_.stream();
        // Clearing the handlers releases what they captured and keeps end from reporting to a
        // listener that already has its stream.
        arrivals_ = {};
    }
    // Served before the flush so that the window credit it returns leaves in the same packets.
    serveReceive();
    flush();
}

void QUICConnection::becomeReady() {
    ready_ = true;
    {
        std::lock_guard lock(mutex_);
        security_ = tls_->security();
    }
    ngtcp2_conn_set_keep_alive_timeout(engine_, QUICLimits::keepAliveSeconds * NGTCP2_SECONDS);
    // A server opens no stream: it waits for the client's, which streamOpened records.
    if (role_ == Role::server) return;
    std::int64_t id = -1;
    if (ngtcp2_conn_open_bidi_stream(engine_, &id, nullptr) != 0) {
        ngtcp2_connection_close_error close;
        ngtcp2_connection_close_error_set_application_error(&close, 0, nullptr, 0);
        return end(QUICError::protocolViolation, &close);
    }
    // Opening a stream sends nothing by itself. The server learns of it only when the client's
    // first bytes arrive, so its listener hears nothing from a client that stays silent.
    streamID_ = id;
    reportState(TransportState::ready, {});
}

void QUICConnection::onTimer() {
    // The timer is no longer armed. Without this reset, armTimer would compare with the past
    // expiry and never arm again.
    armedExpiry_ = UINT64_MAX;
    if (ended_ || engine_ == nullptr) return;
    int result = ngtcp2_conn_handle_expiry(engine_, now());
    if (result != 0) return fail(result);
    settle();
}

// --- output --------------------------------------------------------------------

void QUICConnection::flush() {
    flushQueued_ = false;
    if (ended_ || engine_ == nullptr) return;
    // One timestamp serves the whole burst, so its packets count as sent together; the transmit
    // time update after the loop uses it too.
    ngtcp2_tstamp timestamp = now();
    ngtcp2_path_storage storage;
    ngtcp2_path_storage_zero(&storage);
    // A quantum smaller than one datagram divides to 0 and is raised to 1, so a flush can always
    // write a packet. The upper bound is the number of slots in written_.
    std::size_t burst = std::clamp<std::size_t>(ngtcp2_conn_get_send_quantum(engine_) / QUICLimits::datagramSize, 1,
                                                writeBurst);
    std::vector<QUICSendQueue::Completion> done;
    bool streamBlocked = false;
    writtenPackets_.clear();
    for (;;) {
        // The slot moves on only when a packet is finished. After NGTCP2_ERR_WRITE_MORE the engine
        // requires the same buffer again, which the continue below provides.
        std::uint8_t* packet = &written_[writtenPackets_.size() * QUICLimits::datagramSize];
        ByteView pending = (streamID_ && ready_ && !streamBlocked) ? sendQueue_.unsent() : ByteView{};
        ngtcp2_vec data{const_cast<std::uint8_t*>(pending.data()), pending.size()};
        // Stream -1 asks for a packet without stream data, so acknowledgements, handshake and
        // window updates still go out when there is nothing to send or the stream is blocked.
        std::int64_t stream = pending.empty() ? -1 : *streamID_;
        ngtcp2_ssize taken = -1;
        ngtcp2_pkt_info info{};
        auto written = ngtcp2_conn_writev_stream(engine_, &storage.path, &info, packet, QUICLimits::datagramSize,
                                                 &taken, NGTCP2_WRITE_STREAM_FLAG_MORE, stream,
                                                 pending.empty() ? nullptr : &data, pending.empty() ? 0 : 1, timestamp);
        // The engine keeps pointers to stream data for retransmission, so the bytes must stay in
        // place until streamAcknowledged covers them. These completions mean the engine took the
        // bytes, not that the peer has them.
        if (taken > 0)
            for (auto& completion : sendQueue_.take(static_cast<std::size_t>(taken))) done.push_back(std::move(completion));
        // The packet still has room, so the next round adds more stream data or, if none is left,
        // finishes it.
        if (written == NGTCP2_ERR_WRITE_MORE) continue;
        if (written == NGTCP2_ERR_STREAM_DATA_BLOCKED || written == NGTCP2_ERR_STREAM_SHUT_WR) {
            // Stops offering stream data for the rest of this flush; offering it again would
            // return the same error and loop forever.
            streamBlocked = true;
            continue;
        }
        if (written < 0) {
            // Packets finished before the error still go out, and their completions run before
            // fail tears the connection down.
            sendWritten();
            for (auto& completion : done) completion({});
            return fail(static_cast<int>(written));
        }
        // Zero means there is nothing more to write or congestion control allows no more; a later
        // datagram or the timer resumes.
        if (written == 0) break;
        writtenPackets_.emplace_back(packet, static_cast<std::size_t>(written));
        if (writtenPackets_.size() == burst) {
            // Let the reader in before the next burst.
            if (!flushQueued_) {
                flushQueued_ = true;
                asio::post(strand_, [self = shared_from_this()] { self->flush(); });
            }
            break;
        }
    }
    sendWritten();
    // Lets the engine pace the next burst by what this one sent, so it comes before the expiry is
    // read.
    ngtcp2_conn_update_pkt_tx_time(engine_, timestamp);
    armTimer();
    for (auto& completion : done) completion({});
}

void QUICConnection::sendWritten() {
    // The views point into written_, which the next flush overwrites.
    if (!writtenPackets_.empty()) datagramPath_->send(writtenPackets_);
    writtenPackets_.clear();
}

void QUICConnection::sendDatagram(ByteView datagram) { datagramPath_->send(std::span<const ByteView>(&datagram, 1)); }

void QUICConnection::armTimer() {
    ngtcp2_tstamp expiry = ngtcp2_conn_get_expiry(engine_);
    // Re-arming costs a system call, and most flushes move the expiry on
    // (each acknowledgement does): the timer moves only earlier. Firing
    // early finds nothing due, and the flush after it arms the real expiry.
    if (expiry >= armedExpiry_) return;
    // With 500 ms armed, an expiry of 800 ms returns above and one of 300 ms gets here. An engine
    // with nothing due reports UINT64_MAX, which always returns above.
    armedExpiry_ = expiry;
    timer_.expires_at(runtime::ContinuousInstant(std::chrono::nanoseconds(expiry)));
    // Moving the expiry cancels the earlier wait, whose handler then sees an error and returns.
    // The weak pointer keeps a pending timer from holding the connection alive.
    timer_.async_wait([weak = weak_from_this()](const error_code& error) {
        if (error) return;
        if (auto self = weak.lock()) self->onTimer();
    });
}

// --- stream data -----------------------------------------------------------------

void QUICConnection::receive(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion) {
    asio::post(strand_, [self = shared_from_this(), maximumLength, completion = std::move(completion)]() mutable {
        self->receiveOnStrand(maximumLength, std::move(completion));
    });
}

void QUICConnection::send(Bytes bytes, SecureTransport::SendCompletion completion) {
    asio::post(strand_, [self = shared_from_this(), bytes = std::move(bytes),
                         completion = std::move(completion)]() mutable {
        self->sendOnStrand(std::move(bytes), std::move(completion));
    });
}

void QUICConnection::receiveOnStrand(std::size_t maximumLength, SecureTransport::ReceiveCompletion completion) {
    if (maximumLength == 0) return completion(std::nullopt, false, asio::error::invalid_argument);
    // Only one receive may wait at a time; a second is refused and the first is left as it was.
    if (pendingReceive_) return completion(std::nullopt, false, asio::error::already_started);
    if (!ready_ || !streamID_) {
        // Once ended, the call goes on instead, so bytes that arrived before the end can still be
        // read.
        if (!ended_) return completion(std::nullopt, false, asio::error::not_connected);
    }
    pendingReceive_ = PendingReceive{std::min(maximumLength, quicReceiveChunkLimit), std::move(completion)};
    serveReceive();
    if (!pendingReceive_) {
        // Taking bytes widened the peer's window, and this flush sends the update; otherwise a
        // blocked peer would wait for some other packet to carry it.
        flush();
        return;
    }
    // Nothing more can arrive after the end, so a receive left waiting would never complete.
    if (ended_) {
        auto receive = std::exchange(pendingReceive_, std::nullopt);
        bool finished = peerFinished_ && *endError_ == QUICError::peerClosed;
        error_code reported = cancelled_ ? make_error_code(SocketError::closedLocally) : *endError_;
        receive->completion(std::nullopt, finished, finished ? error_code() : reported);
    }
}

void QUICConnection::serveReceive() {
    if (!pendingReceive_) return;
    // Buffered bytes go before the end of the stream. With 100000 bytes and the finish both in, a
    // reader asking for the maximum gets 65536, then 34464, then the end.
    if (receiveBuffer_.size() > 0) {
        auto receive = std::exchange(pendingReceive_, std::nullopt);
        Bytes bytes = receiveBuffer_.take(receive->maximumLength);
        // The peer may send as much again as the reader took.
        if (engine_ != nullptr) {
            // The stream and the connection have separate windows, so both need the credit. After
            // the end there is no engine left to tell.
            ngtcp2_conn_extend_max_stream_offset(engine_, *streamID_, bytes.size());
            ngtcp2_conn_extend_max_offset(engine_, bytes.size());
        }
        receive->completion(std::move(bytes), false, {});
    } else if (peerFinished_) {
        auto receive = std::exchange(pendingReceive_, std::nullopt);
        receive->completion(std::nullopt, true, {});
    }
}

void QUICConnection::sendOnStrand(Bytes bytes, SecureTransport::SendCompletion completion) {
    if (ended_) return completion(cancelled_ ? make_error_code(SocketError::closedLocally) : *endError_);
    if (!ready_ || !streamID_) return completion(asio::error::not_connected);
    // An empty send succeeds at once: flush takes an empty chunk to mean nothing is waiting, so it
    // must not enter the queue.
    if (bytes.empty()) return completion({});
    // From here the queue holds the completion: flush runs it once the engine has taken the bytes,
    // or end runs it with an error.
    sendQueue_.push(std::move(bytes), std::move(completion));
    flush();
}

}  // namespace vantely::net
