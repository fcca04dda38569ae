/*
 * Turns OpenSSL's per-thread error queue into exceptions, or empties it.
 */
#include "Platform/Crypto/OpenSSLSupport.hpp"

#include <openssl/err.h>

#include <stdexcept>
#include <string>

namespace vantely::crypto::openssl {

void throwFailure(const char* step) {
    // Takes the oldest queued error, then drops the rest so they cannot colour a later report.
    // Zero means nothing was queued.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string message = std::string("OpenSSL failure in ") + step;
    if (code != 0) {
        char reason[256];
        ERR_error_string_n(code, reason, sizeof reason);
        message += ": ";
        message += reason;
    }
    throw std::runtime_error(message);
}

void discardErrors() { ERR_clear_error(); }

}  // namespace vantely::crypto::openssl
