/*
 * Gathers one snapshot of the installation from the injected sources, the service state and the
 * readiness parts, and turns it into JSON. The text and policy helpers replace what is missing or
 * unusable with a fallback, so a gap in one source still leaves a usable summary. The blocker is
 * derived last from the flag, digest and qualification gathered before it. Both output methods
 * encode the same object and differ only in layout.
 */
#include "VantelyLinkPlatform/Diagnostics/LinkDiagnosticSummary.hpp"

#include <algorithm>
#include <exception>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Text/LenientUTF8.hpp"
#include "Platform/Text/Unicode.hpp"

namespace vantely {

namespace {

constexpr std::string_view summaryUnknownText = "unknown";
/// The longest system build value read, its terminating zero included.
constexpr std::size_t summaryMaximumSystemBuildBytes = 64;

// Invalid text is replaced as a whole, not repaired, so a version is either exactly what the
// source gave or "unknown".
std::string summaryTextOrUnknown(const std::optional<std::string>& value) {
    return value && text::isValidUTF8(*value) ? *value : std::string(summaryUnknownText);
}

/// The system build: a value of 1 to 64 bytes, up to its first zero byte.
std::string summarySystemBuild(const std::optional<Bytes>& raw) {
    // The size is checked before the zero byte is looked for: 65 bytes give "unknown" even if the
    // text in them ends early.
    if (!raw || raw->empty() || raw->size() > summaryMaximumSystemBuildBytes) return std::string(summaryUnknownText);
    const auto zero = std::find(raw->begin(), raw->end(), std::uint8_t{0});
    // Five bytes holding "21A" and two zeros give "21A". Without a zero byte, find returns the end
    // and the whole value is decoded; a leading zero gives an empty string, not "unknown".
    return text::decodeUTF8Replacing(ByteView(raw->data(), static_cast<std::size_t>(zero - raw->begin())));
}

TransportTestPolicy summaryTestPolicy(const DiagnosticSummarySources& sources) {
    try {
        return sources.loadTestPolicy();
    } catch (const std::exception&) {
        // The result does not show whether the policy was loaded or is this fallback.
        return TransportTestPolicy::defaultPolicy();
    }
}

}  // namespace

NativeReadinessParts NativeReadinessParts::of(const NativeSharingReadiness& readiness) {
    return {readiness.guest, readiness.service, readiness.verification, readiness.guestConsentOffered};
}

LinkDiagnosticSummary LinkDiagnosticSummary::collect(const std::optional<AfterLoginServiceState>& service,
                                                     const NativeReadinessParts& native,
                                                     const DiagnosticSummarySources& sources) {
    LinkDiagnosticSummary summary;
    summary.testPolicy = summaryTestPolicy(sources);
    summary.version = summaryTextOrUnknown(sources.shortVersion());
    summary.build = summaryTextOrUnknown(sources.buildVersion());
    const auto system = sources.systemVersion();
    summary.systemVersion.assign(system.begin(), system.end());
    summary.systemBuild = summarySystemBuild(sources.systemBuild());
    summary.betaAccessEnabled = sources.guestSharingEnabled();

    summary.nativeGuestBinarySHA256 = sources.guestServerDigest();
    // Without a digest the qualification check is not called and the flag stays false.
    summary.guestSystemQualified =
        summary.nativeGuestBinarySHA256 && sources.isQualifiedDigest(*summary.nativeGuestBinarySHA256);
    // The order sets which obstacle is named: with the flag off and no digest, the blocker is
    // betaAccessDisabled. The digest and qualification are still reported then. With no obstacle
    // the field stays absent.
    if (!summary.betaAccessEnabled)
        summary.temporarySharingBlocker = TemporarySharingBlocker::betaAccessDisabled;
    else if (!summary.nativeGuestBinarySHA256)
        summary.temporarySharingBlocker = TemporarySharingBlocker::nativeBinaryUnavailable;
    else if (!summary.guestSystemQualified)
        summary.temporarySharingBlocker = TemporarySharingBlocker::nativeBinaryNotQualified;

    if (service) {
        summary.backgroundItem = std::string(caseName(service->backgroundItem));
        summary.workerProblem = service->problem;
        summary.worker = service->worker;
        summary.network = service->effectiveNetwork();
    }
    summary.native = native.guest;
    summary.nativeService = native.service;
    summary.nativeVerification = native.verification;
    summary.nativeGuestConsentOffered = native.guestConsentOffered;
    return summary;
}

std::string LinkDiagnosticSummary::printed() const { return coding::canonicalJSON(*this); }

std::string LinkDiagnosticSummary::exported() const {
    // The coder's objects keep their keys in byte order, so an indented dump
    // is sorted at every level.
    return coding::encode(*this).dump(2);
}

}  // namespace vantely
