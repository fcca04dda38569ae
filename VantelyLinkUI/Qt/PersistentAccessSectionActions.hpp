#pragma once

#include <string_view>

#include "VantelyLinkUI/LinkPrimaryAction.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"

namespace vantely {

/// The text key that labels `action`'s button or menu item.
std::string_view primaryActionTitleKey(LinkPrimaryAction action);

/// How `action`'s button looks: pausing is a secondary step, bordered;
/// every other action moves the user on.
LinkButtonStyle primaryActionButtonStyle(LinkPrimaryAction action);

}  // namespace vantely
