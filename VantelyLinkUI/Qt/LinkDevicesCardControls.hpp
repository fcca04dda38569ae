#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "VantelyLinkUI/Qt/LinkButton.hpp"

namespace vantely {

class LinkApplicationModel;
class LinkRootViewState;

/// One item of a card menu: the key of its title (also its object name)
/// and what choosing it does.
struct LinkDevicesMenuItem {
    std::string_view key;
    std::function<void()> action;
};

/// A card menu: an ellipsis in a 24-point square as a borderless tool button
/// that opens its menu at once and shows no indicator, at its ideal size.
/// Every item is destructive, so all are red. `accessibleName` names the
/// menu for assistive technologies and as its tooltip.
QToolButton* makeLinkDevicesMenu(const QString& accessibleName, const std::vector<LinkDevicesMenuItem>& items,
                                 QWidget* parent = nullptr);

/// The group's options, "group.leave" and "group.dissolve": each only asks
/// the root window for its confirmation.
QToolButton* makeLinkDevicesGroupOptionsMenu(LinkRootViewState& state, QWidget* parent = nullptr);

/// "pair.add" with the plus symbol in `style`: asks the model to pair a
/// device, in a task of its own.
QPushButton* makeLinkDevicesAddButton(LinkApplicationModel& model, LinkButtonStyle style, QWidget* parent = nullptr);

}  // namespace vantely
