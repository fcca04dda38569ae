#pragma once

#include <memory>

#include "VantelyLinkApp/LinkWindowOptions.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"

namespace vantely {

/// The one central model of the window application: built from fixtures
/// (showing a ready setup) for the previews, else the live model over this
/// machine's services, with the temporary-sharing networking and whether the
/// Screen Sharing server can ask about guests, which is found out first.
/// Throws what assembling the live model throws.
std::shared_ptr<LinkApplicationModel> makeLinkWindowModel(const LinkWindowOptions& options, LinkPlatform platform);

}  // namespace vantely
