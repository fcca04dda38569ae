/*
 * Adapts a line edit to sit inside a field that draws the frame. The submit key is fixed at
 * construction and handed out when the input method asks for it, while focus events go through the
 * base class first and then to the one installed handler, if set.
 */
#include "VantelyUI/Qt/VantelyInputFieldTextControl.hpp"

#include <QtGui/QFocusEvent>
#include <QtGui/QFontMetricsF>

#include <cmath>

namespace vantely {
namespace {

// The room a line edit keeps above and below its line of text.
constexpr int inputFieldTextControlLineMargin = 1;

Qt::EnterKeyType inputFieldEnterKeyType(VantelyInputAction action) {
    switch (action) {
    case VantelyInputAction::go: return Qt::EnterKeyGo;
    case VantelyInputAction::done: return Qt::EnterKeyDone;
    }
    // A value that matches neither case falls back to the go key.
    return Qt::EnterKeyGo;
}

}  // namespace

VantelyInputFieldTextControl::VantelyInputFieldTextControl(VantelyInputAction action, QWidget* parent)
    : QLineEdit(parent), enterKeyType_(inputFieldEnterKeyType(action)) {}

QVariant VantelyInputFieldTextControl::inputMethodQuery(Qt::InputMethodQuery query) const {
    if (query == Qt::ImEnterKeyType) {
        return QVariant::fromValue(enterKeyType_);
    }
    return QLineEdit::inputMethodQuery(query);
}

QSize VantelyInputFieldTextControl::sizeHint() const { return {QLineEdit::sizeHint().width(), plainHeight()}; }

QSize VantelyInputFieldTextControl::minimumSizeHint() const {
    return {QLineEdit::minimumSizeHint().width(), plainHeight()};
}

int VantelyInputFieldTextControl::plainHeight() const {
    const QMarginsF margins = textMargins();
    // Rounded up so that no part of the line is cut off: a height of 16.4 without text margins
    // gives 17 + 2 = 19.
    return int(std::ceil(QFontMetricsF(font()).height() + margins.top() + margins.bottom())) +
           2 * inputFieldTextControlLineMargin;
}

void VantelyInputFieldTextControl::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (focusChanged_) focusChanged_(true);
}

void VantelyInputFieldTextControl::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    const auto reason = event->reason();
    // No false is sent here, so the handler gets true again when focus returns and must accept a
    // repeated true.
    if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason) {
        return;
    }
    if (focusChanged_) focusChanged_(false);
}

}  // namespace vantely
