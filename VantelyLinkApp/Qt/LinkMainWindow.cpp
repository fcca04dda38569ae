/*
 * Sets up the main window with its single menu and decides what showing and closing it mean. A
 * close request is never carried out directly: it becomes either a hide or a call to
 * `requestQuit`.
 */
#include "VantelyLinkApp/Qt/LinkMainWindow.hpp"

#include <QtGui/QCloseEvent>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenuBar>

#include <utility>

#include "VantelyLinkApp/LinkMainTexts.hpp"
#include "VantelyLinkApp/Qt/LinkAppMenus.hpp"

namespace vantely {

LinkMainWindow::LinkMainWindow(LinkApplicationModel& model, QWidget* content, Behaviour behaviour)
    : behaviour_(std::move(behaviour)) {
    setObjectName("mainWindow");
    setWindowTitle(QString::fromStdString(LinkMainTexts::shared().text("Vantely Link")));
    setCentralWidget(content);
    auto* menu = menuBar()->addMenu(linkMenuText("Vantely Link"));
    menu->setObjectName("applicationMenu");
    menu->addAction(makeLinkUpdateAction(model, menu));
    menu->addSeparator();
    menu->addAction(makeLinkQuitAction(behaviour_.requestQuit, menu));
    if (behaviour_.compact) {
        // The content gets exactly this size; the window adds its menu bar.
        content->setFixedSize(compactSize);
        layout()->setSizeConstraint(QLayout::SetFixedSize);
    } else {
        // Takes the larger of the two in each dimension: a minimum hint of 1100 by 600 gives 1100
        // by 790.
        resize(defaultSize.expandedTo(minimumSizeHint()));
    }
}

void LinkMainWindow::bringForward() {
    show();
    // Clears just the minimised bit, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    raise();
    activateWindow();
}

void LinkMainWindow::closeEvent(QCloseEvent* event) {
    // Qt would otherwise accept the event and close the window itself, whatever is decided below.
    event->ignore();
    if (behaviour_.canReopen && behaviour_.canReopen()) {
        hide();
        return;
    }
    behaviour_.requestQuit();
}

void LinkMainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when the user restores a
    // minimised window; those do not run the callback.
    if (!event->spontaneous() && behaviour_.appeared) behaviour_.appeared();
}

}  // namespace vantely
