#include "Platform/Net/TLSParameters.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <ostream>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/TLSPeerVerification.hpp"

namespace vantely::net {
namespace {

template <auto freeFunction>
struct Free {
    template <class T>
    void operator()(T* pointer) const {
        freeFunction(pointer);
    }
};
using OwnedContext = std::unique_ptr<SSL_CTX, Free<SSL_CTX_free>>;
using OwnedCertificate = std::unique_ptr<X509, Free<X509_free>>;
using OwnedKey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;

/// The most the peer's certificate message may hold.
constexpr long peerCertificatesLimit = 16384;

/// Names the step and OpenSSL's reason; OpenSSL's reason strings carry no key material.
[[noreturn]] void refuse(const std::string& step) {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = "TLS parameters refused: " + step;
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += " (" + std::string(reason) + ")";
    }
    throw TLSParametersError(message);
}

void require(bool succeeded, const char* step) {
    if (!succeeded) refuse(step);
}

OwnedCertificate certificateFrom(const Bytes& der) {
    const unsigned char* cursor = der.data();
    OwnedCertificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    require(certificate != nullptr && cursor == der.data() + der.size(), "the certificate is not one DER certificate");
    return certificate;
}

OwnedKey keyFrom(const Bytes& scalar) {
    try {
        return OwnedKey(crypto::P256PrivateKey::fromRaw(scalar).newOpenSSLReference());
    } catch (const crypto::KeyParsingError&) {
        refuse("the private key is not a P-256 scalar");
    }
}

/// RFC 7301 section 3.1: each protocol name is 1 to 255 bytes.
void checkProtocolName(const std::string& protocol) {
    if (protocol.empty() || protocol.size() > 255) refuse("an application protocol name must be 1 to 255 bytes");
}

/// RFC 7301 section 3.1: ProtocolNameList, each name prefixed by its length.
Bytes protocolList(const std::vector<std::string>& protocols) {
    Bytes list;
    for (const auto& protocol : protocols) {
        list.push_back(static_cast<std::uint8_t>(protocol.size()));
        append(list, protocol);
    }
    return list;
}

}  // namespace

struct TLSParameters::State {
    OwnedContext context;
    std::vector<std::string> protocols;
    PeerChainCheck peerCheck;
};

namespace {

/// The first of our protocols, in our order, that the client offers; a
/// client that offers none of them is refused with no_application_protocol
/// (RFC 7301 section 3.2).
int selectProtocol(SSL*, const unsigned char** selected, unsigned char* selectedLength, const unsigned char* offered,
                   unsigned int offeredLength, void* argument) {
    const auto& protocols = *static_cast<const std::vector<std::string>*>(argument);
    for (const auto& protocol : protocols) {
        for (unsigned int at = 0; at < offeredLength;) {
            unsigned int length = offered[at];
            if (at + 1 + length > offeredLength) break;
            if (textOf(ByteView(offered + at + 1, length)) == protocol) {
                *selected = offered + at + 1;
                *selectedLength = static_cast<unsigned char>(length);
                return SSL_TLSEXT_ERR_OK;
            }
            at += 1 + length;
        }
    }
    return SSL_TLSEXT_ERR_ALERT_FATAL;
}

void offerProtocols(SSL_CTX* context, const std::vector<std::string>& protocols) {
    Bytes list = protocolList(protocols);
    // Zero is success here, unlike the rest of OpenSSL.
    require(SSL_CTX_set_alpn_protos(context, list.data(), static_cast<unsigned int>(list.size())) == 0,
            "setting the application protocols");
}

}  // namespace

TLSParameters::TLSParameters(std::unique_ptr<State> state) : state_(std::move(state)) {}
TLSParameters::~TLSParameters() = default;

std::shared_ptr<TLSParameters> TLSParameters::make(const TLSCredentials& credentials, std::string applicationProtocol,
                                                   PeerChainCheck peerCheck) {
    checkProtocolName(applicationProtocol);
    auto state = std::make_unique<State>();
    state->protocols.push_back(std::move(applicationProtocol));
    state->peerCheck = std::move(peerCheck);
    state->context.reset(SSL_CTX_new(TLS_method()));
    SSL_CTX* context = state->context.get();
    require(context != nullptr, "creating the context");

    require(SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1, "setting the version");
    require(SSL_CTX_set_max_proto_version(context, TLS1_3_VERSION) == 1, "setting the version");
    // Every handshake is a full one. SSL_OP_NO_TICKET alone still lets a
    // TLS 1.3 server send tickets; the ticket count of zero stops them.
    require(SSL_CTX_set_num_tickets(context, 0) == 1, "turning tickets off");
    SSL_CTX_set_options(context, SSL_OP_NO_TICKET);
    SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_OFF);
    require(SSL_CTX_set_max_early_data(context, 0) == 1 && SSL_CTX_set_recv_max_early_data(context, 0) == 1,
            "turning early data off");
    // Both ends hold P-256 identities, which sign with this one scheme
    // (RFC 8446 section 4.2.3); a peer that cannot is refused in the handshake.
    require(SSL_CTX_set1_sigalgs_list(context, "ECDSA+SHA256") == 1, "setting the signature schemes");

    // A device presents one certificate of at most 2048 bytes: a peer's
    // certificate message is refused well before OpenSSL's 100 KiB default.
    SSL_CTX_set_max_cert_list(context, peerCertificatesLimit);

    auto certificate = certificateFrom(credentials.certificate);
    auto key = keyFrom(credentials.privateKey);
    require(SSL_CTX_use_certificate(context, certificate.get()) == 1, "the certificate");
    require(SSL_CTX_use_PrivateKey(context, key.get()) == 1, "the private key");
    require(SSL_CTX_check_private_key(context) == 1, "the private key does not match the certificate");

    installPeerChainCheck(context, &state->peerCheck);
    offerProtocols(context, state->protocols);
    SSL_CTX_set_alpn_select_cb(context, selectProtocol, &state->protocols);
    return std::shared_ptr<TLSParameters>(new TLSParameters(std::move(state)));
}

void TLSParameters::addApplicationProtocol(std::string protocol) {
    checkProtocolName(protocol);
    auto protocols = state_->protocols;
    protocols.push_back(std::move(protocol));
    offerProtocols(state_->context.get(), protocols);
    state_->protocols = std::move(protocols);
}

const std::vector<std::string>& TLSParameters::applicationProtocols() const { return state_->protocols; }

SSL_CTX* TLSParameters::context() const { return state_->context.get(); }

std::ostream& operator<<(std::ostream& out, const TLSCredentials&) { return out << "TLSCredentials(<redacted>)"; }

}  // namespace vantely::net
