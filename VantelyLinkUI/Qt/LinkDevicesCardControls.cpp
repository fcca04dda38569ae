#include "VantelyLinkUI/Qt/LinkDevicesCardControls.hpp"

#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtWidgets/QMenu>

#include <utility>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

/// The menus' label: the ellipsis in a square of this many points.
constexpr int linkDevicesMenuSide = 24;
/// The plus beside a title, in points (the body size).
constexpr double linkDevicesControlSymbolSize = 13;
/// The ellipsis drawing's dots fill a third of its height, so it is drawn
/// nearly as high as the square to read as large as a title's symbol.
constexpr double linkDevicesMenuSymbolSize = 20;

}  // namespace


QToolButton* makeLinkDevicesMenu(const QString& accessibleName, const std::vector<LinkDevicesMenuItem>& items,
                                 QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAccessibleName(accessibleName);
    button->setToolTip(accessibleName);
    button->setIcon(linkSymbolIcon("ellipsis", linkDevicesMenuSymbolSize, VantelyTheme::accent()));
    button->setIconSize({linkDevicesMenuSide, linkDevicesMenuSide});
    button->setFixedSize(linkDevicesMenuSide, linkDevicesMenuSide);
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setPopupMode(QToolButton::InstantPopup);
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 0; }"
                       " QToolButton::menu-indicator { image: none; width: 0; }"));

    auto* menu = new QMenu(button);
    menu->setStyleSheet(QStringLiteral("QMenu::item { color: %1; }").arg(linkDestructiveColour().name()));
    for (const auto& item : items) {
        auto* action = menu->addAction(linkText(item.key));
        action->setObjectName(QString::fromUtf8(item.key.data(), static_cast<qsizetype>(item.key.size())));
        QObject::connect(action, &QAction::triggered, action, [run = item.action] { run(); });
    }
    button->setMenu(menu);
    return button;
}

QToolButton* makeLinkDevicesGroupOptionsMenu(LinkRootViewState& state, QWidget* parent) {
    auto* button = makeLinkDevicesMenu(
        linkText("group.options"),
        {{"group.leave", [&state] { state.pendingGroupAction.set(LinkRootViewState::GroupAction::leave); }},
         {"group.dissolve", [&state] { state.pendingGroupAction.set(LinkRootViewState::GroupAction::dissolve); }}},
        parent);
    button->setObjectName(QStringLiteral("group.options"));
    return button;
}

QPushButton* makeLinkDevicesAddButton(LinkApplicationModel& model, LinkButtonStyle style, QWidget* parent) {
    // The task may outlive the card, so it holds the model.
    auto* button = makeLinkButton(
        linkText("pair.add"), style,
        [model = model.shared_from_this()] { startOnMainActor([model] { return model->presentPairing(); }); }, parent);
    button->setObjectName(QStringLiteral("pair.add"));
    const auto colour =
        style == LinkButtonStyle::borderedProminent ? QColor(Qt::white) : button->palette().color(QPalette::ButtonText);
    button->setIcon(linkSymbolIcon("plus", linkDevicesControlSymbolSize, colour));
    return button;
}

}  // namespace vantely
