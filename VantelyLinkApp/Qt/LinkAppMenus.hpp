#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

#include <functional>
#include <string_view>

class QAction;
class QMenu;

namespace vantely {

class LinkApplicationModel;

/// A text of the program's own for a menu: shown as written, '&' included.
QString linkMenuText(std::string_view key);

/// "menu.update": the user's update check, disabled in a preview and while
/// the update model cannot check. Kept in step with the model; the action
/// is a child of `parent`.
QAction* makeLinkUpdateAction(LinkApplicationModel& model, QObject* parent);

/// "menu.quit" with Ctrl+Q, calling `requestQuit`.
QAction* makeLinkQuitAction(std::function<void()> requestQuit, QObject* parent);

/// The tray's menu, top to bottom: "menu.open"; "menu.stop" while the
/// temporary share has a request; the persistent-access items; "menu.update";
/// "menu.quit", with separators between the groups. Kept in step with the
/// model, which outlives the menu.
class LinkTrayMenu final : public QObject {
public:
    LinkTrayMenu(LinkApplicationModel& model, std::function<void()> openWindow, std::function<void()> requestQuit,
                 QMenu& menu);

    QAction& openItem() const { return *open_; }
    QAction& stopItem() const { return *stop_; }
    QAction& updateItem() const { return *update_; }
    QAction& quitItem() const { return *quit_; }

private:
    void render();

    LinkApplicationModel& model_;
    QAction* open_;
    QAction* stop_;
    QAction* update_ = nullptr;
    QAction* quit_ = nullptr;
};

}  // namespace vantely
