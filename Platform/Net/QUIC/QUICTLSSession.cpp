/*
 * Prepares a GnuTLS session that ngtcp2's crypto helper drives, and leaves accepting the peer to
 * the caller's check. The constructor loads the device's identity, lets the helper configure the
 * session, then applies the protocol settings and callbacks; a refused step throws and undoes the
 * earlier ones. During the handshake GnuTLS calls verifyPeer(), which finds its object through the
 * session pointer and records the verdict. Afterwards security() and exportKeyingMaterial() read
 * the results from the same session.
 */
#include "Platform/Net/QUIC/QUICTLSSession.hpp"

#include <gnutls/abstract.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include <cstddef>
#include <memory>
#include <string>

namespace vantely::net {
namespace {

/// TLS 1.3 only; the middlebox compatibility mode means nothing inside QUIC
/// (RFC 9001 section 8.4).
constexpr const char* priorities = "NORMAL:-VERS-ALL:+VERS-TLS1.3:%DISABLE_TLS13_COMPAT_MODE";

// GnuTLS reports errors as negative numbers, so zero and positive results pass.
void require(int status, const char* what) {
    if (status < 0) throw TLSParametersError(std::string(what) + ": " + gnutls_strerror(status));
}

// Borrows the bytes without copying, so they must outlive the datum's use. The cast is there
// because gnutls_datum_t has no const form; the calls here only read through it.
gnutls_datum_t datum(ByteView bytes) {
    return {const_cast<unsigned char*>(bytes.data()), static_cast<unsigned int>(bytes.size())};
}

// Frees what GnuTLS allocates for an exported value. It starts out null, which gnutls_free
// accepts, so a failed export needs no special case.
struct FreedDatum {
    gnutls_datum_t value{nullptr, 0};
    ~FreedDatum() { gnutls_free(value.data); }
};

/// The certificate with its key, which the credentials own from then on.
void installIdentity(gnutls_certificate_credentials_t credentials, const TLSCredentials& identity) {
    gnutls_pcert_st certificate;
    auto der = datum(identity.certificate);
    require(gnutls_pcert_import_x509_raw(&certificate, &der, GNUTLS_X509_FMT_DER, 0), "certificate");
    // Made only after the import succeeded, as there is nothing to deinitialize before; from here
    // a throw frees the certificate.
    std::unique_ptr<gnutls_pcert_st, void (*)(gnutls_pcert_st*)> certificateGuard(&certificate, gnutls_pcert_deinit);

    // GnuTLS takes a raw P-256 key only with its public point, which the
    // certificate carries.
    gnutls_ecc_curve_t curve = GNUTLS_ECC_CURVE_INVALID;
    FreedDatum x;
    FreedDatum y;
    require(gnutls_pubkey_export_ecc_raw(certificate.pubkey, &curve, &x.value, &y.value), "certificate key");
    gnutls_privkey_t key = nullptr;
    require(gnutls_privkey_init(&key), "private key");
    std::unique_ptr<gnutls_privkey_st, void (*)(gnutls_privkey_t)> keyGuard(key, gnutls_privkey_deinit);
    auto scalar = datum(identity.privateKey);
    require(gnutls_privkey_import_ecc_raw(key, curve, &x.value, &y.value, &scalar), "private key");

    // On success the credentials free the certificate and key themselves, so both guards must let
    // go afterwards or they would be freed twice. Letting go before the call would leak them if it
    // failed.
    require(gnutls_certificate_set_key(credentials, nullptr, 0, &certificate, 1, key), "identity");
    certificateGuard.release();
    keyGuard.release();
}

}  // namespace

QUICTLSSession::QUICTLSSession(Role role, const QUICParameters& parameters, ngtcp2_crypto_conn_ref connection)
    : peerCheck_(parameters.peerCheck), context_{connection, this} {
    // A constructor that throws never runs its destructor, so the handler frees whatever exists by
    // then; null members show which steps were not reached.
    try {
        require(gnutls_certificate_allocate_credentials(&credentials_), "credentials");
        installIdentity(credentials_, parameters.credentials);

        unsigned flags = (role == Role::client ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NO_TICKETS;
        require(gnutls_init(&session_, flags), "session");
        int configured = role == Role::client ? ngtcp2_crypto_gnutls_configure_client_session(session_)
                                              : ngtcp2_crypto_gnutls_configure_server_session(session_);
        if (configured != 0) throw TLSParametersError("the QUIC crypto helper refused the session");
        require(gnutls_priority_set_direct(session_, priorities, nullptr), "priorities");
        require(gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_), "credentials");
        // A server asks for no client certificate unless told to, and the chain check needs one.
        if (role == Role::server) gnutls_certificate_server_set_request(session_, GNUTLS_CERT_REQUIRE);
        gnutls_session_set_verify_function(session_, &QUICTLSSession::verifyPeer);
        Bytes protocolName = bytesOf(parameters.applicationProtocol);
        auto protocol = datum(protocolName);
        // GnuTLS copies the name, so the local bytes may go once the constructor returns. Being
        // mandatory, a handshake without a match fails instead of going on with no protocol.
        require(gnutls_alpn_set_protocols(session_, &protocol, 1, GNUTLS_ALPN_MANDATORY), "application protocol");
        // The helper reads this pointer as an ngtcp2_crypto_conn_ref, which works only while
        // `reference` is the first member of Context. It points into this object, which therefore
        // must not move.
        gnutls_session_set_ptr(session_, &context_);
    } catch (...) {
        if (session_ != nullptr) gnutls_deinit(session_);
        if (credentials_ != nullptr) gnutls_certificate_free_credentials(credentials_);
        throw;
    }
}

QUICTLSSession::~QUICTLSSession() {
    // The session goes first because it refers to the credentials.
    gnutls_deinit(session_);
    gnutls_certificate_free_credentials(credentials_);
}

int QUICTLSSession::verifyPeer(gnutls_session_t session) {
    auto* context = static_cast<Context*>(gnutls_session_get_ptr(session));
    QUICTLSSession& owner = *context->owner;
    unsigned count = 0;
    const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session, &count);
    std::vector<Bytes> chain;
    for (unsigned index = 0; index < count; ++index)
        chain.emplace_back(certificates[index].data, certificates[index].data + certificates[index].size);
    // Refuses by default: with no certificates or no check set, the result is false without a
    // call. A zero count, for instance, sets refusedPeer_ and returns an error, which ends the
    // handshake.
    bool accepted = count > 0 && owner.peerCheck_ && owner.peerCheck_(chain);
    owner.refusedPeer_ = !accepted;
    return accepted ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
}

SecurityMetadata QUICTLSSession::security() const {
    SecurityMetadata security;
    if (gnutls_protocol_get_version(session_) == GNUTLS_TLS1_3) security.version = 0x0304;
    gnutls_datum_t protocol{nullptr, 0};
    // The protocol name, like the certificates below, lies in the session's memory, so it is
    // copied and the result can outlive the session.
    if (gnutls_alpn_get_selected_protocol(session_, &protocol) == 0 && protocol.size > 0)
        security.applicationProtocol = std::string(reinterpret_cast<const char*>(protocol.data), protocol.size);
    unsigned count = 0;
    const gnutls_datum_t* certificates = gnutls_certificate_get_peers(session_, &count);
    for (unsigned index = 0; index < count; ++index)
        security.peerChain.emplace_back(certificates[index].data, certificates[index].data + certificates[index].size);
    return security;
}

std::optional<Bytes> QUICTLSSession::exportKeyingMaterial(std::string_view label, ByteView context,
                                                          std::size_t length) const {
    Bytes material(length);
    // The label goes with its length and needs no terminator. GnuTLS fills exactly `length` bytes,
    // so the buffer has its full size beforehand and is dropped on failure.
    int status = gnutls_prf_rfc5705(session_, label.size(), label.data(), context.size(),
                                    reinterpret_cast<const char*>(context.data()), length,
                                    reinterpret_cast<char*>(material.data()));
    if (status < 0) return std::nullopt;
    return material;
}

}  // namespace vantely::net
