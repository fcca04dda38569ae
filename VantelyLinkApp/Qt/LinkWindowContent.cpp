/*
 * Picks the widget for the main window; whatever content is not root gives a pairing preview,
 * which does not receive the model.
 */
#include "VantelyLinkApp/Qt/LinkWindowContent.hpp"

#include "VantelyLinkApp/LinkWindowOptions.hpp"
#include "VantelyLinkUI/Qt/LinkPairingPreviewView.hpp"
#include "VantelyLinkUI/Qt/LinkRootView.hpp"

namespace vantely {

QWidget* makeLinkWindowContent(const LinkWindowOptions& options, LinkApplicationModel& model) {
    // The flag is true for pairingApproval and false for the other previews.
    if (options.content != LinkWindowOptions::Content::root)
        return new LinkPairingPreviewView(options.content == LinkWindowOptions::Content::pairingApproval);
    return new LinkRootView(model);
}

}  // namespace vantely
