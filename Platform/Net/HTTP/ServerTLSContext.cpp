/*
 * Prepares TLS for client connections in two steps. makeServerVerifyingContext() sets the protocol
 * floor and the authorities, then requireServerName() ties a single connection to the host it
 * dialled. The second must run before the handshake, which sends the name and checks the
 * certificate against it.
 */
#include "Platform/Net/HTTP/ServerTLSContext.hpp"

#include <openssl/x509v3.h>

#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Net/AddressRules.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"

namespace vantely::net::http {

namespace ssl = boost::asio::ssl;

namespace {

// Call it right after the failed OpenSSL call: the code comes from the thread's error queue.
[[noreturn]] void throwTLSFailure(const char* what) {
    boost::system::error_code error(static_cast<int>(ERR_get_error()), boost::asio::error::get_ssl_category());
    throw boost::system::system_error(error, what);
}

}  // namespace

std::shared_ptr<ssl::context> makeServerVerifyingContext() {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    if (SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_3_VERSION) != 1)
        throwTLSFailure("cannot require TLS 1.3");
    context->set_default_verify_paths();
    const auto settings = settings::processServiceSettings();
    if (!settings.trustedAuthorities.empty()) {
        boost::system::error_code added;
        // Adds to the default authorities loaded above and does not replace them.
        context->add_certificate_authority(boost::asio::buffer(settings.trustedAuthorities), added);
        if (added) throw boost::system::system_error(added, "cannot trust the configured authorities");
    }
    // The name check of requireServerName() is part of this verification, so without verify_peer a
    // mismatch would not stop the handshake.
    context->set_verify_mode(ssl::verify_peer);
    return context;
}

void requireServerName(SSL* connection, const std::string& host) {
    X509_VERIFY_PARAM* parameters = SSL_get0_param(connection);
    if (numericAddressBytes(host)) {
        if (X509_VERIFY_PARAM_set1_ip_asc(parameters, host.c_str()) != 1) throwTLSFailure("cannot check the address");
        return;
    }
    if (SSL_set_tlsext_host_name(connection, host.c_str()) != 1) throwTLSFailure("cannot name the server");
    X509_VERIFY_PARAM_set_hostflags(parameters, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (X509_VERIFY_PARAM_set1_host(parameters, host.c_str(), host.size()) != 1)
        throwTLSFailure("cannot check the host name");
}

}  // namespace vantely::net::http
