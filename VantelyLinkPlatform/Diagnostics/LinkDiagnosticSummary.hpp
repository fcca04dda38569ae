#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Enumeration.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorkerSnapshot.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Connectivity/WorkerControlError.hpp"
#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticSummarySources.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"

namespace vantely {

/// The parts of a screen sharing readiness a summary reports, each absent
/// when the caller has none.
struct NativeReadinessParts {
    std::optional<NativeSharingReadiness::Guest> guest;
    std::optional<NativeScreenSharingStatus> service;
    std::optional<NativeSharingReadiness::Verification> verification;
    std::optional<bool> guestConsentOffered;

    /// All four parts of one inspection.
    static NativeReadinessParts of(const NativeSharingReadiness& readiness);
};

/// One self-contained JSON document that describes this installation and
/// its state beside the diagnostic journals: versions, the guest-sharing
/// flag and what blocks guest sharing, the worker and its login item, the
/// screen sharing readiness, the worker's connectivity and the transport
/// test policy. Keys are the field names; absent optionals are left out, and
/// a missing optional key decodes as absent.
struct LinkDiagnosticSummary {
    /// Why guest sharing cannot run: the flag is off; or it is on and the
    /// screen sharing server's executable cannot be read, or is not of a
    /// qualified build.
    VANTELY_NESTED_ENUM(TemporarySharingBlocker, betaAccessDisabled, nativeBinaryUnavailable, nativeBinaryNotQualified)

    static constexpr std::int64_t currentSchema = 1;

    std::int64_t schema = currentSchema;
    std::string version;
    std::string build;
    /// Major, minor and patch.
    std::vector<std::int64_t> systemVersion;
    std::string systemBuild;
    bool betaAccessEnabled = false;
    bool guestSystemQualified = false;
    std::optional<std::string> nativeGuestBinarySHA256;
    std::optional<TemporarySharingBlocker> temporarySharingBlocker;
    /// A BackgroundItemStatus raw value.
    std::optional<std::string> backgroundItem;
    std::optional<WorkerControlError> workerProblem;
    std::optional<AfterLoginWorkerSnapshot> worker;
    std::optional<NativeSharingReadiness::Guest> native;
    std::optional<NativeScreenSharingStatus> nativeService;
    std::optional<NativeSharingReadiness::Verification> nativeVerification;
    std::optional<bool> nativeGuestConsentOffered;
    std::optional<LinkConnectivitySnapshot> network;
    std::optional<TransportTestPolicy> testPolicy;

    /// The summary of this moment: every source has its fallback ("unknown"
    /// for a version or system build that is missing or not UTF-8 text, the
    /// default policy when the settings cannot be loaded, absent fields for
    /// an unreadable executable, a missing service state or readiness), so
    /// it never throws. `network` is the service state's effective network.
    static LinkDiagnosticSummary collect(const std::optional<AfterLoginServiceState>& service,
                                         const NativeReadinessParts& native,
                                         const DiagnosticSummarySources& sources = DiagnosticSummarySources::live());

    /// Compact JSON without whitespace, as printed on standard output.
    std::string printed() const;
    /// JSON indented by two spaces with the keys sorted at every level, as
    /// exported.
    std::string exported() const;

    friend bool operator==(const LinkDiagnosticSummary&, const LinkDiagnosticSummary&) = default;

    static constexpr auto codingFields() {
        using S = LinkDiagnosticSummary;
        return std::tuple{coding::field("schema", &S::schema),
                          coding::field("version", &S::version),
                          coding::field("build", &S::build),
                          coding::field("systemVersion", &S::systemVersion),
                          coding::field("systemBuild", &S::systemBuild),
                          coding::field("betaAccessEnabled", &S::betaAccessEnabled),
                          coding::field("guestSystemQualified", &S::guestSystemQualified),
                          coding::field("nativeGuestBinarySHA256", &S::nativeGuestBinarySHA256),
                          coding::field("temporarySharingBlocker", &S::temporarySharingBlocker),
                          coding::field("backgroundItem", &S::backgroundItem),
                          coding::field("workerProblem", &S::workerProblem),
                          coding::field("worker", &S::worker),
                          coding::field("native", &S::native),
                          coding::field("nativeService", &S::nativeService),
                          coding::field("nativeVerification", &S::nativeVerification),
                          coding::field("nativeGuestConsentOffered", &S::nativeGuestConsentOffered),
                          coding::field("network", &S::network),
                          coding::field("testPolicy", &S::testPolicy)};
    }
};

}  // namespace vantely
