/*
 * Runs a short trial of the RFB opening and reports whether guest consent is among the server's
 * security types. requireGuestConsent turns the answer of guestConsentOffered into success or
 * failure. guestConsentOffered puts the cancellation handler, the time limit and the closing of
 * the stream around readSecurityOffer, which does the reading and writing. The server speaks
 * first, so the order is fixed: start, banner, version line, type list.
 */
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"

#include <algorithm>
#include <exception>

#include "Platform/Runtime/CancellationCheck.hpp"
#include "VantelyAccessClient/Transport/HandshakeDeadline.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestProfile.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;

/// After the banner: the version line out, the security types in.
awaitable<Bytes> exchangeSecurityTypes(const GatewayByteStream& stream, NativeGuestProfile profile) {
    auto sending = stream.sendChunk(NativeGuestProfiles::clientVersion(profile), GatewayWritePermit::unrestricted());
    co_await std::move(sending);
    auto listing = NativeGuestReadinessProbe::readSecurityTypes(stream);
    Bytes types = co_await std::move(listing);
    co_return types;
}

}  // namespace

awaitable<Bytes> NativeGuestReadinessProbe::readSecurityTypes(GatewayByteStream server) {
    auto counting = server.receiveExactly(1);
    Bytes count = co_await std::move(counting);
    // The count is a single byte, so at most 255 types are read. Zero is how an RFB server refuses
    // the connection, and the reason it may send after it is not read.
    if (count[0] == 0) throw GatewayFailure(GatewayError::nativeUnavailable);
    auto listing = server.receiveExactly(count[0]);
    Bytes types = co_await std::move(listing);
    co_return types;
}

awaitable<bool> NativeGuestReadinessProbe::readSecurityOffer(PreparedNativeScreenSharing prepared,
                                                             bool enhancedQualified) {
    co_await runtime::throwIfCancelled();
    prepared.start();
    auto reading = prepared.stream.receiveExactly(NativeRFBBanner::length);
    Bytes banner = co_await std::move(reading);
    // Checked before anything is sent and before the span opens, so an unusable banner gets no
    // reply and does not count as a failed security offer.
    NativeGuestProfiles::requireUsableBanner(banner);

    AccessDiagnosticSpan span(AccessDiagnosticEvent::Stage::nativeSecurityOffer);
    // Keeps the error so that the span is finished with it before it is rethrown unchanged.
    std::exception_ptr failure;
    try {
        auto exchanging =
            exchangeSecurityTypes(prepared.stream, NativeGuestProfiles::negotiated(banner, enhancedQualified));
        Bytes types = co_await std::move(exchanging);
        // The span ends once the list has arrived: a server that lacks the type gives false, not a
        // failed span.
        span.finish();
        co_return std::ranges::find(types, guestConsentSecurityType) != types.end();
    } catch (...) {
        failure = std::current_exception();
    }
    span.finish(failure);
    std::rethrow_exception(failure);
}

awaitable<bool> NativeGuestReadinessProbe::guestConsentOffered(PreparedNativeScreenSharing prepared,
                                                               HostAccessClock clock, bool enhancedQualified) {
    // Copied first because prepared is moved into readSecurityOffer below, while close is still
    // needed afterwards on both paths.
    const GatewayByteStream stream = prepared.stream;
    std::exception_ptr failure;
    try {
        auto installing = StreamCancellationGuard::install(stream.close);
        auto guard = co_await std::move(installing);
        // One limit covers the start, the banner and the type list together; a slow banner leaves
        // less time for the rest.
        auto probing = withHandshakeDeadline(std::move(clock), limitSeconds, stream.close,
                                             readSecurityOffer(std::move(prepared), enhancedQualified));
        bool offered = co_await std::move(probing);
        stream.close();
        co_return offered;
    } catch (...) {
        failure = std::current_exception();
    }
    stream.close();
    std::rethrow_exception(failure);
}

awaitable<void> NativeGuestReadinessProbe::requireGuestConsent(PreparedNativeScreenSharing prepared,
                                                               HostAccessClock clock, bool enhancedQualified) {
    auto probing = guestConsentOffered(std::move(prepared), std::move(clock), enhancedQualified);
    bool offered = co_await std::move(probing);
    if (!offered) throw GatewayFailure(GatewayError::nativeUnavailable);
}

}  // namespace vantely
