/*
 * Changes the main window's shared state where one action touches two fields or depends on the
 * temporary share. A QR code is put up, and stays up, only while the share is inviting under the
 * code's own id.
 */
#include "VantelyLinkUI/LinkRootViewState.hpp"

#include <utility>

#include "VantelyLinkCore/TemporaryShareState.hpp"

namespace vantely {
namespace {

bool rootShareOffers(const TemporaryShareState& share, const UUID& invitation) {
    const auto* inviting = std::get_if<TemporaryShareState::Inviting>(&share.value);
    return inviting && inviting->summary.id == invitation;
}

}  // namespace

LinkDestination LinkRootViewState::shownDestination() const {
    // Only the reading falls back to the devices; a cleared selection stays cleared in the stored
    // value.
    return destination.get().value_or(LinkDestination::devices);
}

void LinkRootViewState::benchmarkLinkLoaded() {
    destination.set(LinkDestination::settings);
    showsNetworkTests.set(true);
}

void LinkRootViewState::presentQRCode(QRPresentation presentation, const TemporaryShareState& share) {
    if (rootShareOffers(share, presentation.id)) qrPresentation.set(std::move(presentation));
}

void LinkRootViewState::reconcileQRPresentation(const TemporaryShareState& share) {
    const auto& shown = qrPresentation.get();
    if (shown && !rootShareOffers(share, shown->id)) qrPresentation.set(std::nullopt);
}

}  // namespace vantely
