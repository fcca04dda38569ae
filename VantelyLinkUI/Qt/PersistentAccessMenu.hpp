#pragma once

#include <QtCore/QObject>

#include <functional>
#include <optional>

#include "VantelyLinkUI/LinkPrimaryAction.hpp"

class QAction;
class QMenu;

namespace vantely {

class LinkApplicationModel;

/// Persistent access in the menu-bar menu: the combined status's title, its
/// next step, and a pause item while persistent access is on and the step
/// is not itself the pause. The next step first brings up the main window
/// (`openWindow`) and then runs through the application model; the pause
/// item pauses without opening the window. Each runs as its own main-actor
/// task.
///
/// Appends its three items to `menu` (the menu's other items stay where
/// their owner puts them) and keeps them in step with the models, updating
/// them in place. It lives as long as the menu, which owns it. The model
/// outlives the menu.
class PersistentAccessMenu final : public QObject {
public:
    PersistentAccessMenu(LinkApplicationModel& model, std::function<void()> openWindow, QMenu& menu);

    QAction& titleItem() const { return *title_; }
    QAction& primaryItem() const { return *primary_; }
    QAction& pauseItem() const { return *pause_; }
    /// The step the primary item runs; none while it is hidden.
    const std::optional<LinkPrimaryAction>& shownAction() const { return shownAction_; }

private:
    void render();

    LinkApplicationModel& model_;
    std::function<void()> openWindow_;
    QAction* title_;
    QAction* primary_;
    QAction* pause_;
    std::optional<LinkPrimaryAction> shownAction_;
};

}  // namespace vantely
