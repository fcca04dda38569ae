/*
 * Checks that a connection qualifies before asking OpenSSL for exporter bytes, and reports a
 * refusal as TLSKeyingMaterialError with OpenSSL's own error text when there is one.
 */
#include "Platform/Net/TLSKeyingMaterial.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <string>

namespace vantely::net {
namespace {

[[noreturn]] void refuseExport(const std::string& reason) {
    // Takes the oldest queued error and clears the rest, so they are not blamed on a later OpenSSL
    // call in this thread.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = "TLS keying-material export failed: " + reason;
    if (code != 0) {
        char detail[256];
        ERR_error_string_n(code, detail, sizeof detail);
        message += " (" + std::string(detail) + ")";
    }
    throw TLSKeyingMaterialError(message);
}

}  // namespace

Bytes exportKeyingMaterial(SSL* connection, std::string_view label, ByteView context, std::size_t length) {
    if (connection == nullptr) refuseExport("no connection");
    // Earlier versions export from different secrets, and an unfinished
    // handshake has no exporter secret yet; neither may stand in for TLS 1.3.
    if (!SSL_is_init_finished(connection)) refuseExport("the handshake has not finished");
    if (SSL_version(connection) != TLS1_3_VERSION) refuseExport("the connection is not TLS 1.3");
    if (length == 0) refuseExport("no length requested");
    // An empty view may have a null data(); this gives OpenSSL a real address, while the size
    // stays 0 and the final argument 1 still marks the context as present.
    static const unsigned char noContext = 0;
    Bytes material(length);
    int result = SSL_export_keying_material(connection, material.data(), material.size(), label.data(), label.size(),
                                            context.empty() ? &noContext : context.data(), context.size(), 1);
    if (result != 1) refuseExport("the exporter refused");
    return material;
}

}  // namespace vantely::net
