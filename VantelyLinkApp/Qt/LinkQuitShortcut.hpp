#pragma once

#include <QtCore/QObject>

#include <functional>

namespace vantely {

/// Ctrl+Q asks to quit from every window of the program, its sheets and
/// dialogs too: a modal dialog blocks the shortcut of the main window's
/// quit item, and quitting must not wait until the dialog is closed.
class LinkQuitShortcut final : public QObject {
public:
    /// Watches the application's key presses; `requestQuit` may be called more than once.
    LinkQuitShortcut(std::function<void()> requestQuit, QObject* parent = nullptr);
    ~LinkQuitShortcut() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> requestQuit_;
};

}  // namespace vantely
