#pragma once

// Two real OpenSSL TLS 1.3 endpoints joined by an in-memory BIO pair, with a
// throw-away self-signed P-256 certificate on the server: a complete handshake
// without sockets, for tests of what the finished connection yields.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vantely::testing {

template <auto freeFunction>
struct OpenSSLDeleter {
    template <class T>
    void operator()(T* pointer) const {
        freeFunction(pointer);
    }
};
template <class T, auto freeFunction>
using OpenSSLHandle = std::unique_ptr<T, OpenSSLDeleter<freeFunction>>;

using OwnedKey = OpenSSLHandle<EVP_PKEY, EVP_PKEY_free>;
using OwnedCertificate = OpenSSLHandle<X509, X509_free>;
using OwnedContext = OpenSSLHandle<SSL_CTX, SSL_CTX_free>;
using OwnedConnection = OpenSSLHandle<SSL, SSL_free>;

inline void requireOpenSSL(bool condition, const char* step) {
    if (!condition) throw std::runtime_error(std::string("test TLS set-up failed: ") + step);
}

/// A P-256 key and a self-signed certificate for it, valid for one day.
struct SelfSignedIdentity {
    OwnedKey key;
    OwnedCertificate certificate;

    static SelfSignedIdentity make() {
        OwnedKey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        requireOpenSSL(key != nullptr, "key generation");
        OwnedCertificate certificate(X509_new());
        requireOpenSSL(certificate != nullptr, "certificate allocation");
        X509* cert = certificate.get();
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), -60);
        X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("loopback test"),
                                   -1, -1, 0);
        X509_set_issuer_name(cert, name);
        X509_set_pubkey(cert, key.get());
        requireOpenSSL(X509_sign(cert, key.get(), EVP_sha256()) > 0, "certificate signing");
        return {std::move(key), std::move(certificate)};
    }
};

/// A client and a server connection with a finished TLS 1.3 handshake between
/// them. The cipher suite is fixed to one with SHA-256, so independent
/// computations of the key schedule know the hash.
class LoopbackTLSPair {
public:
    /// `keyLog` receives each NSS key-log line of the client (secrets; tests only).
    explicit LoopbackTLSPair(std::function<void(const std::string&)> keyLog = {}) : keyLog_(std::move(keyLog)) {
        auto identity = SelfSignedIdentity::make();
        serverContext_ = makeContext(TLS_server_method());
        requireOpenSSL(SSL_CTX_use_certificate(serverContext_.get(), identity.certificate.get()) == 1, "certificate");
        requireOpenSSL(SSL_CTX_use_PrivateKey(serverContext_.get(), identity.key.get()) == 1, "private key");
        clientContext_ = makeContext(TLS_client_method());
        if (keyLog_) {
            SSL_CTX_set_app_data(clientContext_.get(), this);
            SSL_CTX_set_keylog_callback(clientContext_.get(), [](const SSL* ssl, const char* line) {
                auto* pair = static_cast<LoopbackTLSPair*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
                pair->keyLog_(line);
            });
        }
        client_.reset(SSL_new(clientContext_.get()));
        server_.reset(SSL_new(serverContext_.get()));
        requireOpenSSL(client_ && server_, "connections");
        BIO* clientEnd = nullptr;
        BIO* serverEnd = nullptr;
        requireOpenSSL(BIO_new_bio_pair(&clientEnd, 0, &serverEnd, 0) == 1, "BIO pair");
        SSL_set_bio(client_.get(), clientEnd, clientEnd);
        SSL_set_bio(server_.get(), serverEnd, serverEnd);
        SSL_set_connect_state(client_.get());
        SSL_set_accept_state(server_.get());
        handshake();
    }

    SSL* client() const { return client_.get(); }
    SSL* server() const { return server_.get(); }

private:
    static OwnedContext makeContext(const SSL_METHOD* method) {
        OwnedContext context(SSL_CTX_new(method));
        requireOpenSSL(context != nullptr, "context");
        SSL_CTX_set_min_proto_version(context.get(), TLS1_3_VERSION);
        SSL_CTX_set_max_proto_version(context.get(), TLS1_3_VERSION);
        requireOpenSSL(SSL_CTX_set_ciphersuites(context.get(), "TLS_AES_128_GCM_SHA256") == 1, "cipher suite");
        SSL_CTX_set_options(context.get(), SSL_OP_NO_TICKET);
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
        return context;
    }

    void handshake() {
        // Each round moves every flight the other side has buffered; a TLS 1.3
        // handshake needs three flights, so a few rounds are plenty.
        for (int round = 0; round < 16; ++round) {
            bool clientDone = step(client_.get());
            bool serverDone = step(server_.get());
            if (clientDone && serverDone) return;
        }
        throw std::runtime_error("test TLS handshake did not finish");
    }

    static bool step(SSL* connection) {
        int result = SSL_do_handshake(connection);
        if (result == 1) return true;
        int error = SSL_get_error(connection, result);
        requireOpenSSL(error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE, "handshake step");
        return false;
    }

    std::function<void(const std::string&)> keyLog_;
    OwnedContext serverContext_;
    OwnedContext clientContext_;
    OwnedConnection client_;
    OwnedConnection server_;
};

}  // namespace vantely::testing
