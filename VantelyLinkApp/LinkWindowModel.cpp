/*
 * Chooses between the preview model and the live one, giving either the caller's platform and the
 * same continuous clock.
 */
#include "VantelyLinkApp/LinkWindowModel.hpp"

#include <utility>

#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkListenerConfiguration.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"

namespace vantely {

std::shared_ptr<LinkApplicationModel> makeLinkWindowModel(const LinkWindowOptions& options, LinkPlatform platform) {
    const auto clock = runtime::Clock::continuous();
    if (options.preview)
        return LinkApplicationModel::preview(options.sharing, options.worker, SetupPreview::ready, std::move(platform),
                                             clock);
    // Asked only after the preview branch has returned, so a preview never runs this probe. The
    // answer has to be known before the live model is built, because it is one of its arguments.
    const bool guestQualified = NativeScreenSharingProbe::guestSharingQualified();
    return LinkApplicationModel::live(LinkListenerConfiguration::temporarySharingNetworking(), guestQualified,
                                      std::move(platform), clock);
}

}  // namespace vantely
