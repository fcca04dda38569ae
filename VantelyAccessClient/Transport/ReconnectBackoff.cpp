/*
 * Decides whether a failed connection is worth another try and how long to wait first. The wait
 * grows with a counter that the caller owns and must reset after a success, and is spread by a
 * factor the caller passes in, so the delay itself is computed without randomness. Both retry
 * judgments sort errors by type; the one for the service settles platform and Boost errors itself
 * and passes the rest to the general one, so a change there can affect both.
 */
#include "VantelyAccessClient/Transport/ReconnectBackoff.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>

#include <boost/system/system_error.hpp>

#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/PlatformErrorClassification.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {

namespace {

// 2^5 is 32, already above the 30-second cap, so counting further would change nothing.
constexpr std::int64_t saturatedAttempt = 5;

/// URL-loading failures that a retry cannot cure: credentials and certificates.
constexpr std::array permanentURLFailures{
    URLLoadingError::userAuthenticationRequired,   URLLoadingError::userCancelledAuthentication,
    URLLoadingError::serverCertificateUntrusted,   URLLoadingError::serverCertificateHasBadDate,
    URLLoadingError::serverCertificateHasUnknownRoot, URLLoadingError::serverCertificateNotYetValid,
    URLLoadingError::clientCertificateRejected,    URLLoadingError::clientCertificateRequired,
};

bool retriesPlatformError(const PlatformError& error) {
    switch (error.layer) {
    case PlatformError::Layer::tls: return false;
    case PlatformError::Layer::url:
        return std::none_of(permanentURLFailures.begin(), permanentURLFailures.end(),
                            [&](URLLoadingError permanent) { return error.code == static_cast<int>(permanent); });
    case PlatformError::Layer::posix:
    case PlatformError::Layer::dns:
    case PlatformError::Layer::stream: return true;
    }
    return false;
}

/// On a connection to the service, TLS fails for good only on the server's certificate.
bool retriesServicePlatformError(const PlatformError& error) {
    if (error.layer == PlatformError::Layer::tls) return !isCertificateRefusal(error);
    return retriesPlatformError(error);
}

}  // namespace

runtime::ContinuousClock::duration nextReconnectDelay(std::int64_t& attempt, double jitter) {
    // Attempt 3 with a jitter of 0.75 gives 8 * 0.75 = 6 seconds and leaves the counter at 4.
    // Attempt 5 has a base of min(32, 30) = 30; a jitter of 1.2 makes 36, which the second cap
    // brings back to 30, while 0.5 gives 15.
    double base = std::min(std::exp2(static_cast<double>(std::min(attempt, saturatedAttempt))),
                           double(longestReconnectDelay.count()));
    // min(attempt + 1, 5), without overflowing at the top of the range.
    attempt = std::min(attempt, saturatedAttempt - 1) + 1;
    // NaN needs its own test: it fails both comparisons and would otherwise pass through as the
    // factor.
    double factor = std::isnan(jitter) || jitter < 0.5 ? 0.5 : jitter >= 1.5 ? 1.5 : jitter;
    double seconds = std::min(base * factor, double(longestReconnectDelay.count()));
    return std::chrono::duration_cast<runtime::ContinuousClock::duration>(std::chrono::duration<double>(seconds));
}

double drawReconnectJitter() {
    constexpr std::uint64_t steps = std::uint64_t(1) << 53;
    // 2^53 + 1 equally likely values: draw 54 bits and reject those above 2^53.
    std::uint64_t k = 0;
    // About half of the 54-bit values are rejected, so two draws are needed on average. Reducing
    // them to the range with a remainder instead would make some values likelier than others.
    do {
        std::array<std::uint8_t, 8> bytes{};
        fillRandom(bytes);
        k = 0;
        for (auto byte : bytes) k = (k << 8) | byte;
        k &= (steps << 1) - 1;
    } while (k > steps);
    // k = 0 gives 0.5 and k = 2^53 gives 1.5; a double holds every integer up to 2^53 exactly.
    return double(k) / double(steps) + 0.5;
}

bool shouldRetryConnection(const std::exception_ptr& error) {
    if (!error || runtime::isTaskCancellation(error)) return false;
    try {
        std::rethrow_exception(error);
    } catch (const PairingFailure& failure) {
        return failure.code() == PairingError::unavailable || failure.code() == PairingError::capacity;
    } catch (const PeerTLSFailure& failure) {
        switch (failure.code()) {
        case PeerTLSError::closed:
        case PeerTLSError::capacity:
        case PeerTLSError::unavailable:
        case PeerTLSError::timedOut: return true;
        case PeerTLSError::identityUnavailable:
        case PeerTLSError::authenticationFailed:
        case PeerTLSError::protocolMismatch: return false;
        }
        return false;
    } catch (...) {
        // An error without a platform layer is not retried.
        auto platform = platformErrorOf(error);
        return platform && retriesPlatformError(*platform);
    }
}

bool shouldRetryServiceConnection(const std::exception_ptr& error) {
    if (!error || runtime::isTaskCancellation(error)) return false;
    // Must come before the Boost catch below: platform errors can arrive as that same type and
    // would be retried there whatever their code, a refused certificate included.
    if (auto platform = platformErrorOf(error)) return retriesServicePlatformError(*platform);
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error&) {
        // The HTTP and WebSocket layers' own (a refused upgrade, a protocol
        // error, a close): what the service or a proxy did, not this device.
        return true;
    } catch (...) {
    }
    return shouldRetryConnection(error);
}

}  // namespace vantely
