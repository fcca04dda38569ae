/*
 * Replaces OpenSSL's chain validation on a context with a caller's function, and keeps the judged
 * certificates on the connection. During a handshake OpenSSL calls the verify callback, which
 * copies the received chain into a slot of the connection's ex data and then asks the check. The
 * slot owns that copy, and later queries read it from there. It is freed with the connection, or
 * earlier on request.
 */
#include "Platform/Net/TLSPeerVerification.hpp"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace vantely::net {
namespace {

using Chain = std::vector<Bytes>;

// Also runs with null for a connection that never stored a chain, where the delete does nothing.
void freeChain(void*, void* chain, CRYPTO_EX_DATA*, int, long, void*) { delete static_cast<Chain*>(chain); }

int chainIndex() {
    // Registered once per process: a second index would name another slot, and stored chains would
    // not be found.
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeChain);
    return index;
}

Bytes derOf(X509* certificate) {
    int length = i2d_X509(certificate, nullptr);
    if (length <= 0) return {};
    Bytes der(static_cast<std::size_t>(length));
    // The second i2d_X509 call advances the pointer it is given, so it gets a copy.
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

/// The certificates as the peer sent them. OpenSSL hands the verification the
/// whole received list as its untrusted stack, leaf included, on both ends;
/// the leaf is put in front should a version ever leave it out.
Chain sentChain(X509_STORE_CTX* store) {
    Chain chain;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    STACK_OF(X509)* sent = X509_STORE_CTX_get0_untrusted(store);
    // A sent list of leaf and issuer is copied as it is; a list of the issuer alone becomes leaf,
    // issuer.
    bool leafFirst = sent != nullptr && sk_X509_num(sent) > 0 && leaf != nullptr &&
                     X509_cmp(sk_X509_value(sent, 0), leaf) == 0;
    if (leaf != nullptr && !leafFirst) chain.push_back(derOf(leaf));
    for (int position = 0; sent != nullptr && position < sk_X509_num(sent); ++position)
        chain.push_back(derOf(sk_X509_value(sent, position)));
    return chain;
}

int verifyPeer(X509_STORE_CTX* store, void* argument) {
    const auto& check = *static_cast<const PeerChainCheck*>(argument);
    auto* connection = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    if (connection == nullptr) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    auto* chain = static_cast<Chain*>(SSL_get_ex_data(connection, chainIndex()));
    if (chain == nullptr) {
        chain = new Chain;
        // The slot owns the chain only once this succeeds; until then it must be deleted here.
        if (SSL_set_ex_data(connection, chainIndex(), chain) != 1) {
            delete chain;
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            return 0;
        }
    }
    *chain = sentChain(store);
    bool accepted = false;
    try {
        // An empty function refuses the peer. The chain is already stored, so a refused one stays
        // readable too.
        accepted = check && check(*chain);
    } catch (...) {
        // An exception must not unwind through OpenSSL: a check that throws refuses.
        accepted = false;
    }
    if (accepted) return 1;
    X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

void installPeerChainCheck(SSL_CTX* context, const PeerChainCheck* check) {
    // On a server, the second flag fails a handshake whose client sends no certificate; without it
    // the check would never be called.
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    SSL_CTX_set_cert_verify_callback(context, verifyPeer, const_cast<PeerChainCheck*>(check));
}

std::optional<std::vector<Bytes>> checkedPeerChain(const SSL* connection) {
    const auto* chain = static_cast<const Chain*>(SSL_get_ex_data(connection, chainIndex()));
    if (chain == nullptr) return std::nullopt;
    return *chain;
}

void forgetCheckedPeerChain(SSL* connection) {
    delete static_cast<Chain*>(SSL_get_ex_data(connection, chainIndex()));
    // Clearing the slot keeps freeChain from deleting the same chain again when the connection is
    // freed.
    SSL_set_ex_data(connection, chainIndex(), nullptr);
}

}  // namespace vantely::net
