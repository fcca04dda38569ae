#pragma once

#include <QtWidgets/QMainWindow>

#include <functional>

namespace vantely {

class LinkApplicationModel;

/// The window application's main window: titled with the program's name,
/// 1000 by 790 at first and never smaller than its content allows (the
/// content fixed at 850 by 650 when `compact`), with one menu, "Vantely Link", holding the
/// update check and the quit (Ctrl+Q). Closing it hides it while the tray
/// can bring it back, and otherwise asks to quit: nothing would show the
/// program again. `appeared` runs each time it comes on screen.
class LinkMainWindow final : public QMainWindow {
public:
    struct Behaviour {
        bool compact = false;
        /// Whether a tray icon can show the window again.
        std::function<bool()> canReopen;
        std::function<void()> requestQuit;
        std::function<void()> appeared;
    };

    static constexpr QSize defaultSize{1000, 790};
    static constexpr QSize compactSize{850, 650};

    LinkMainWindow(LinkApplicationModel& model, QWidget* content, Behaviour behaviour);

    /// Shows the window, raised above the others.
    void bringForward();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    Behaviour behaviour_;
};

}  // namespace vantely
