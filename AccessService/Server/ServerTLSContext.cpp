/*
 * Builds the server's OpenSSL context from two PEM files; a refused protocol limit, chain or key
 * throws ServerStartError, so a returned context holds a chain and a key that belong together.
 */
#include "AccessService/Server/ServerTLSContext.hpp"

#include <openssl/ssl.h>

#include <boost/system/system_error.hpp>

namespace vantely::service {

namespace ssl = boost::asio::ssl;

std::shared_ptr<ssl::context> makeServerTLSContext(const ServerCertificateFiles& files) {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
    SSL_CTX* native = context->native_handle();
    // These calls return 1 on success. Setting both ends of the range to one version leaves no
    // other to negotiate.
    if (SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(native, TLS1_3_VERSION) != 1) {
        throw ServerStartError("OpenSSL refused to limit the server to TLS 1.3");
    }
    context->set_options(ssl::context::no_compression);
    try {
        context->use_certificate_chain_file(files.certificateChain);
    } catch (const boost::system::system_error& error) {
        throw ServerStartError("cannot use the certificate chain " + files.certificateChain + ": " + error.what());
    }
    try {
        context->use_private_key_file(files.privateKey, ssl::context::pem);
    } catch (const boost::system::system_error&) {
        // OpenSSL's text could quote the key file's contents: name the file only.
        throw ServerStartError("cannot use the private key in " + files.privateKey);
    }
    // Needs both files loaded first. A mismatched pair is reported here, at start, rather than
    // when clients begin their handshakes.
    if (SSL_CTX_check_private_key(native) != 1) {
        throw ServerStartError("the private key in " + files.privateKey + " does not match the certificate");
    }
    return context;
}

}  // namespace vantely::service
