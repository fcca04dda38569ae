#include "Platform/Net/TLSRecordEngine.hpp"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/error.hpp>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace vantely::net {
namespace {

/// The first error OpenSSL queued, in the category the TLS layers report;
/// a failure that queued none is the TLS layer's own internal error.
boost::system::error_code queuedError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) code = ERR_PACK(ERR_LIB_SSL, 0, ERR_R_INTERNAL_ERROR);
    return {static_cast<int>(code), boost::asio::error::get_ssl_category()};
}

}  // namespace

/// The connection's one BIO: reads take from the engine's input in place,
/// writes append to its output.
struct TLSRecordEngineBIO {
    static const BIO_METHOD* method() {
        static const BIO_METHOD* shared = [] {
            BIO_METHOD* created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "TLS record engine");
            if (created == nullptr || BIO_meth_set_read_ex(created, read) != 1 ||
                BIO_meth_set_write_ex(created, write) != 1 || BIO_meth_set_ctrl(created, control) != 1)
                throw std::bad_alloc();
            return created;
        }();
        return shared;
    }

    static BIO* create(TLSRecordEngine& engine) {
        BIO* bio = BIO_new(method());
        if (bio == nullptr) throw std::bad_alloc();
        BIO_set_data(bio, &engine);
        BIO_set_init(bio, 1);
        return bio;
    }

    static TLSRecordEngine& engineOf(BIO* bio) { return *static_cast<TLSRecordEngine*>(BIO_get_data(bio)); }

    static int read(BIO* bio, char* into, std::size_t length, std::size_t* count) {
        auto& input = engineOf(bio).input_;
        BIO_clear_retry_flags(bio);
        if (input.empty()) {
            BIO_set_retry_read(bio);
            return 0;
        }
        *count = std::min(length, input.size());
        std::memcpy(into, input.data(), *count);
        input = input.subspan(*count);
        return 1;
    }

    static int write(BIO* bio, const char* from, std::size_t length, std::size_t* count) {
        auto& output = engineOf(bio).output_;
        BIO_clear_retry_flags(bio);
        output.insert(output.end(), reinterpret_cast<const std::uint8_t*>(from),
                      reinterpret_cast<const std::uint8_t*>(from) + length);
        *count = length;
        return 1;
    }

    static long control(BIO*, int command, long, void*) {
        // Records are collected, never held back: a flush has nothing to do.
        return command == BIO_CTRL_FLUSH ? 1 : 0;
    }
};

TLSRecordEngine::TLSRecordEngine(SSL* connection, bool client) : connection_(connection) {
    // Given as both ends, the BIO's one reference goes to the connection.
    BIO* bio = TLSRecordEngineBIO::create(*this);
    SSL_set_bio(connection_, bio, bio);
    if (client)
        SSL_set_connect_state(connection_);
    else
        SSL_set_accept_state(connection_);
}

TLSRecordEngine::~TLSRecordEngine() { SSL_free(connection_); }

TLSRecordEngine::Progress TLSRecordEngine::judge(int result, boost::system::error_code& error) {
    switch (SSL_get_error(connection_, result)) {
        case SSL_ERROR_NONE:
            return Progress::done;
        case SSL_ERROR_WANT_READ:
            return Progress::needsInput;
        case SSL_ERROR_ZERO_RETURN:
            return Progress::peerClosed;
        default:
            error = queuedError();
            return Progress::failed;
    }
}

TLSRecordEngine::Progress TLSRecordEngine::handshake(boost::system::error_code& error) {
    ERR_clear_error();
    return judge(SSL_do_handshake(connection_), error);
}

TLSRecordEngine::Progress TLSRecordEngine::read(std::span<std::uint8_t> into, std::size_t& count,
                                                boost::system::error_code& error) {
    count = 0;
    ERR_clear_error();
    while (count < into.size()) {
        std::size_t got = 0;
        int result = SSL_read_ex(connection_, into.data() + count, into.size() - count, &got);
        if (result == 1) {
            count += got;
            continue;
        }
        auto progress = judge(result, error);
        if (count == 0) return progress;
        // The bytes read go out first; what stopped the reading shows again on the next read.
        error.clear();
        return Progress::done;
    }
    return Progress::done;
}

std::size_t TLSRecordEngine::readableBound() const {
    std::size_t bound = input_.size() + static_cast<std::size_t>(std::max(SSL_pending(connection_), 0));
    // What the library buffers undecrypted, or a close it already read, shows on the next read too.
    const bool held = SSL_has_pending(connection_) == 1 || (SSL_get_shutdown(connection_) & SSL_RECEIVED_SHUTDOWN) != 0;
    if (bound == 0 && held) bound = SSL3_RT_MAX_PLAIN_LENGTH;
    return bound;
}

bool TLSRecordEngine::write(ByteView plaintext, boost::system::error_code& error) {
    if (plaintext.empty()) return true;
    ERR_clear_error();
    std::size_t written = 0;
    // The BIO takes every record, so a write either finishes or fails.
    if (SSL_write_ex(connection_, plaintext.data(), plaintext.size(), &written) == 1 && written == plaintext.size())
        return true;
    error = queuedError();
    return false;
}

void TLSRecordEngine::takeOutput(Bytes& into) {
    into.swap(output_);
    output_.clear();
}

}  // namespace vantely::net
