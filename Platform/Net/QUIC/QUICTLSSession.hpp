#pragma once

#include <gnutls/gnutls.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstddef>
#include <optional>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Net/QUIC/QUICParameters.hpp"
#include "Platform/Net/SecureTransport.hpp"

// The TLS 1.3 handshake inside one QUIC connection, over GnuTLS as ngtcp2's
// crypto helper drives it: the device's certificate and raw P-256 key, both
// ends' certificates required, exactly the one application protocol, no
// session tickets, and the caller's chain check as the only verification.
// Used on its connection's strand only, except the queries noted below.

namespace vantely::net {

class QUICTLSSession {
public:
    enum class Role { client, server };

    /// `connection` is how ngtcp2's helper finds the connection from the
    /// session. Throws TLSParametersError when GnuTLS refuses the
    /// credentials or a setting.
    QUICTLSSession(Role role, const QUICParameters& parameters, ngtcp2_crypto_conn_ref connection);
    ~QUICTLSSession();
    QUICTLSSession(const QUICTLSSession&) = delete;
    QUICTLSSession& operator=(const QUICTLSSession&) = delete;

    gnutls_session_t native() const { return session_; }
    /// Whether the chain check refused the peer during the handshake.
    bool refusedPeer() const { return refusedPeer_; }
    /// What the finished handshake settled.
    SecurityMetadata security() const;
    /// The TLS 1.3 exporter (RFC 8446 section 7.5); nothing when GnuTLS
    /// refuses. Reads only secrets the finished handshake fixed.
    std::optional<Bytes> exportKeyingMaterial(std::string_view label, ByteView context, std::size_t length) const;

private:
    /// What the session's pointer leads to: ngtcp2's helper reads the
    /// reference, the verify function the owner behind it.
    struct Context {
        ngtcp2_crypto_conn_ref reference;
        QUICTLSSession* owner;
    };
    static int verifyPeer(gnutls_session_t session);

    PeerChainCheck peerCheck_;
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
    Context context_;
    bool refusedPeer_ = false;
};

}  // namespace vantely::net
