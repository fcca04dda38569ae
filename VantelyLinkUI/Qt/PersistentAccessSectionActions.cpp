/*
 * Maps a next step to the text key of its label and to its button style, so that the menu and the
 * main window name the same step alike.
 */
#include "VantelyLinkUI/Qt/PersistentAccessSectionActions.hpp"

namespace vantely {

std::string_view primaryActionTitleKey(LinkPrimaryAction action) {
    switch (action) {
    case LinkPrimaryAction::addDevice: return "pair.add";
    case LinkPrimaryAction::retrySetup: return "setup.retry";
    case LinkPrimaryAction::approve: return "worker.approve";
    case LinkPrimaryAction::openSharingSettings: return "native.setup.action";
    case LinkPrimaryAction::retryNativeCheck: return "native.retry";
    case LinkPrimaryAction::enable: return "persistent.enable";
    case LinkPrimaryAction::resume: return "persistent.resume";
    case LinkPrimaryAction::retryEnable: return "worker.retry";
    case LinkPrimaryAction::pause: return "persistent.pause";
    }
    // Reached only with a value that is none of the cases above. The switch has no default, so
    // compilers can warn when a new step lacks its key.
    return "persistent.pause";
}

LinkButtonStyle primaryActionButtonStyle(LinkPrimaryAction action) {
    return action == LinkPrimaryAction::pause ? LinkButtonStyle::bordered : LinkButtonStyle::borderedProminent;
}

}  // namespace vantely
