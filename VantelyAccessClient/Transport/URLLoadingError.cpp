/*
 * Lets URLLoadingError values travel as std::error_code and std::system_error with readable text.
 * make_error_code pairs a value with the one category object, and the category's message turns the
 * number back into a sentence.
 */
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"

#include <string>

namespace vantely {

namespace {

// Streaming an error code prints the category name and the number, so a timeout appears as
// vantely.url:-1001.
class URLLoadingCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "vantely.url"; }
    std::string message(int code) const override {
        // The enum's underlying type is int, so casting an unlisted code is well defined; it
        // matches no case and falls through to the text below. For example, -1002 gives "URL
        // loading failed (-1002)."
        switch (static_cast<URLLoadingError>(code)) {
        case URLLoadingError::badServerResponse: return "The server's response could not be used.";
        case URLLoadingError::timedOut: return "The request timed out.";
        case URLLoadingError::cannotFindHost: return "The server's name could not be resolved.";
        case URLLoadingError::cannotConnectToHost: return "Could not connect to the server.";
        case URLLoadingError::networkConnectionLost: return "The network connection was lost.";
        case URLLoadingError::notConnectedToInternet: return "The network is not reachable.";
        case URLLoadingError::userCancelledAuthentication: return "Authentication was cancelled.";
        case URLLoadingError::userAuthenticationRequired: return "Authentication is required.";
        case URLLoadingError::secureConnectionFailed: return "A secure connection could not be made.";
        case URLLoadingError::serverCertificateHasBadDate: return "The server's certificate has expired.";
        case URLLoadingError::serverCertificateUntrusted: return "The server's certificate is not trusted.";
        case URLLoadingError::serverCertificateHasUnknownRoot:
            return "The server's certificate has an unknown root.";
        case URLLoadingError::serverCertificateNotYetValid: return "The server's certificate is not yet valid.";
        case URLLoadingError::clientCertificateRejected: return "The client certificate was rejected.";
        case URLLoadingError::clientCertificateRequired: return "A client certificate is required.";
        }
        return "URL loading failed (" + std::to_string(code) + ").";
    }
};

}  // namespace

const std::error_category& urlLoadingCategory() noexcept {
    // Error categories compare by address, so every code must refer to this single object. Being
    // local, it is built on first use, whatever the order of static initialization.
    static const URLLoadingCategory category;
    return category;
}

}  // namespace vantely
