#pragma once

#include <system_error>
#include <type_traits>

// The failures of loading a URL (HTTPS requests, WebSockets to the service).
// The HTTP layer reports them as std::system_error in this category; the codes
// are the URL-loading codes that diagnostics record in the "url" domain.

namespace vantely {

enum class URLLoadingError {
    badServerResponse = -1011,
    timedOut = -1001,
    cannotFindHost = -1003,
    cannotConnectToHost = -1004,
    networkConnectionLost = -1005,
    notConnectedToInternet = -1009,
    userCancelledAuthentication = -1012,
    userAuthenticationRequired = -1013,
    secureConnectionFailed = -1200,
    serverCertificateHasBadDate = -1201,
    serverCertificateUntrusted = -1202,
    serverCertificateHasUnknownRoot = -1203,
    serverCertificateNotYetValid = -1204,
    clientCertificateRejected = -1205,
    clientCertificateRequired = -1206,
};

const std::error_category& urlLoadingCategory() noexcept;

inline std::error_code make_error_code(URLLoadingError error) noexcept {
    return {static_cast<int>(error), urlLoadingCategory()};
}

}  // namespace vantely

template <>
struct std::is_error_code_enum<vantely::URLLoadingError> : std::true_type {};
