/*
 * Builds models for previews from fixed sample data, without a controller, gateway, connectivity
 * catalog or journal. The first preview function composes a snapshot from a few choices and passes
 * it to the second, which fills in the services and makes the model. The second sets a ready
 * Screen Sharing server, and the first then replaces it where the chosen setup calls for another.
 * Methods that test for a missing service return early on such a model.
 */
#include <chrono>
#include <string>
#include <utility>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"

namespace vantely {
namespace {

using LinkPreviewGuest = NativeSharingReadiness::Guest;
using LinkPreviewVerification = NativeSharingReadiness::Verification;

NativeSharingReadiness linkPreviewReadiness(NativeScreenSharingStatus service, LinkPreviewGuest guest,
                                            LinkPreviewVerification verification) {
    return {.service = service, .guest = guest, .verification = verification, .guestConsentOffered = std::nullopt};
}

/// A verified server that takes guest requests: what a set-up Mac shows.
NativeSharingReadiness linkPreviewReadyServer() {
    return linkPreviewReadiness(NativeScreenSharingStatus::listenerDetected, LinkPreviewGuest::available,
                                LinkPreviewVerification::verified);
}

/// The server as `setup` shows it; none where the ready server stays.
std::optional<NativeSharingReadiness> linkPreviewServer(SetupPreview setup) {
    const auto listener = NativeScreenSharingStatus::listenerDetected;
    switch (setup) {
    case SetupPreview::preparing:
    case SetupPreview::offline:
    case SetupPreview::ready:
        return std::nullopt;
    case SetupPreview::screenSharing:
        return linkPreviewReadiness(NativeScreenSharingStatus::notDetected, LinkPreviewGuest::serviceUnavailable,
                                    LinkPreviewVerification::unchecked);
    case SetupPreview::guestRequests:
        return linkPreviewReadiness(listener, LinkPreviewGuest::requestsDisabled, LinkPreviewVerification::verified);
    case SetupPreview::unverified:
        return linkPreviewReadiness(listener, LinkPreviewGuest::unverified, LinkPreviewVerification::unverified);
    case SetupPreview::unsupportedSystem:
        return linkPreviewReadiness(listener, LinkPreviewGuest::unsupportedSystem, LinkPreviewVerification::verified);
    }
    // Reached only by a value outside the enumerators; it keeps the ready server, as the first
    // three cases do.
    return std::nullopt;
}

LinkDeviceIdentity linkPreviewIdentity() {
    std::string fingerprint;
    // Eight rounds of eight characters give a fingerprint of 64 characters.
    for (int part = 0; part < 8; ++part) fingerprint += "A1B2C3D4";
    return {.id = *UUID::parse("A0000000-0000-0000-0000-000000000001"), .publicKey = {}, .fingerprint = fingerprint};
}

TemporaryShareSummary linkPreviewInvitation() {
    // The parse result is dereferenced unchecked, which is valid only while the literal stays a
    // well-formed UUID. The expiry is counted from the system clock, 600 seconds or ten minutes
    // ahead, and not from the clock passed to the preview.
    return {.id = *UUID::parse("A0000000-0000-0000-0000-000000000002"),
            .invitationExpiresAt = std::chrono::system_clock::now() + std::chrono::seconds(600),
            .route = LinkRoute::relay};
}

}  // namespace

std::shared_ptr<LinkApplicationModel> LinkApplicationModel::preview(bool sharing, PersistentAccessPresentation worker,
                                                                    SetupPreview setup, LinkPlatform platform,
                                                                    runtime::Clock clock) {
    LinkSnapshot snapshot(LinkRuntimeCapabilities{}, LinkFeatureFlags{.machinePersistentAccess = false});
    snapshot.identity = linkPreviewIdentity();
    snapshot.nativeService = NativeScreenSharingStatus::listenerDetected;
    // Without sharing, the share keeps the state that a new snapshot starts with.
    if (sharing) snapshot.temporaryShare.value = TemporaryShareState::Inviting{linkPreviewInvitation()};
    auto model = preview(std::move(snapshot), worker, DevicePairingModel::previewWithGroup(), std::move(platform),
                         std::move(clock));
    model->setupPreview_ = setup;
    // Must follow the call above, which sets the ready server and would overwrite an earlier
    // choice. For example, screenSharing replaces it with a server that is not detected, while
    // offline yields none and leaves the ready one in place.
    if (auto server = linkPreviewServer(setup)) model->nativeReadiness_.set(*server);
    return model;
}

std::shared_ptr<LinkApplicationModel> LinkApplicationModel::preview(LinkSnapshot snapshot,
                                                                    PersistentAccessPresentation worker,
                                                                    std::shared_ptr<DevicePairingModel> pairing,
                                                                    LinkPlatform platform, runtime::Clock clock) {
    // A caller may pass null and gets a pairing model without a coordinator. This uses the
    // platform and the clock, so it has to happen before both are moved into the model.
    if (!pairing) pairing = DevicePairingModel::create(nullptr, platform, clock);
    // The same value serves as the starting readiness and as the answer of readNative, so that
    // callback reports a ready server whatever setup is previewed.
    const auto ready = linkPreviewReadyServer();
    // Null pointers and the empty workerControls stand for absent services; startConnectivity and
    // startControllerTasks, for instance, return at once when theirs is null.
    Services services{.controller = nullptr,
                      .pairing = std::move(pairing),
                      .authorization = nullptr,
                      .gateway = nullptr,
                      .workerControls = std::nullopt,
                      .connectivity = nullptr,
                      .diagnostics = nullptr,
                      .readNative = [ready]() -> runtime::asio::awaitable<NativeSharingReadiness> { co_return ready; },
                      // Kept only so the settings show where the policy lives; a preview never reads it.
                      .transportTests = TransportTestSettings::live()};
    auto model = std::make_shared<LinkApplicationModel>(PassKey{}, std::move(services), true, std::move(snapshot),
                                                        PersistentAccessModel::preview(worker, std::nullopt),
                                                        std::move(platform), std::move(clock));
    model->nativeReadiness_.set(ready);
    return model;
}

}  // namespace vantely
