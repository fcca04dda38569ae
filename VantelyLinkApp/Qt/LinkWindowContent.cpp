#include "VantelyLinkApp/Qt/LinkWindowContent.hpp"

#include <QtWidgets/QWidget>

#include "VantelyLinkApp/LinkWindowOptions.hpp"
#include "VantelyLinkUI/Qt/LinkPairingPreviewView.hpp"

namespace vantely {

QWidget* makeLinkWindowContent(const LinkWindowOptions& options, LinkApplicationModel&) {
    if (options.content != LinkWindowOptions::Content::root)
        return new LinkPairingPreviewView(options.content == LinkWindowOptions::Content::pairingApproval);
    // The root view over the model comes with the window's destinations.
    auto* content = new QWidget;
    content->setMinimumSize(850, 650);
    return content;
}

}  // namespace vantely
