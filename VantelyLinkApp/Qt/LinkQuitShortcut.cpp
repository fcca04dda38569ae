/*
 * Filters the whole application's events and turns Ctrl+Q into a quit request while a modal dialog
 * is active.
 */
#include "VantelyLinkApp/Qt/LinkQuitShortcut.hpp"

#include <QtGui/QKeyEvent>
#include <QtWidgets/QApplication>

#include <utility>

namespace vantely {

LinkQuitShortcut::LinkQuitShortcut(std::function<void()> requestQuit, QObject* parent)
    : QObject(parent), requestQuit_(std::move(requestQuit)) {
    qApp->installEventFilter(this);
}

LinkQuitShortcut::~LinkQuitShortcut() {
    // qApp is null once the application object is gone.
    if (qApp != nullptr) qApp->removeEventFilter(this);
}

bool LinkQuitShortcut::eventFilter(QObject* watched, QEvent* event) {
    // Without a modal dialog the quit item's own shortcut answers.
    if (event->type() != QEvent::KeyPress || QApplication::activeModalWidget() == nullptr)
        return QObject::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    // The modifiers must match exactly, so Ctrl+Shift+Q passes through.
    if (key->key() != Qt::Key_Q || key->modifiers() != Qt::ControlModifier) return QObject::eventFilter(watched, event);
    requestQuit_();
    // Consumes the key press, so the dialog never sees it.
    return true;
}

}  // namespace vantely
