/*
 * Puts the sheet's content in a window-modal dialog and ties its visibility to the model's
 * isPresented in both directions. A tracked pass opens or closes the dialog to match the flag, and
 * done clears the flag when the dialog is closed from its own side. Layout requests from the
 * content refit the height, and each refit then checks the position on the screen.
 */
#include "VantelyLinkUI/Qt/DevicePairingView.hpp"

#include <QtCore/QEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetContent.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetRules.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"

namespace vantely {

DevicePairingView::DevicePairingView(DevicePairingModel& model, LinkApplicationModel* application, QWidget* parent)
    : QDialog(parent),
      model_(model),
      content_(new DevicePairingSheetContent(model, application, [this] { accept(); })) {
    setObjectName(QStringLiteral("pair.sheetWindow"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(DevicePairingSheetContent::columnWidth);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(content_);
    fitHeight();
    renderTracked(*this, [this] { render(); });
}

DevicePairingView::DevicePairingView(DevicePairingModel& model, LinkApplicationModel& application, QWidget* parent)
    : DevicePairingView(model, &application, parent) {}

void DevicePairingView::done(int result) {
    // What the presenter's binding does when the sheet goes.
    model_.setPresented(false);
    QDialog::done(result);
}

bool DevicePairingView::event(QEvent* event) {
    // The base class goes first, so the layout has dealt with the request before the height is
    // measured.
    const bool handled = QDialog::event(event);
    // A page shown, hidden or rewrapped asks for a new layout: follow it.
    if (event->type() == QEvent::LayoutRequest) fitHeight();
    return handled;
}

void DevicePairingView::render() {
    setWindowTitle(linkText(devicePairingTitleKey(model_.isJoining())));
    const bool presented = model_.isPresented();
    if (presented && !isVisible()) open();
    // Calls the base directly because the flag is already clear and needs no second write.
    if (!presented && isVisible()) QDialog::done(QDialog::Rejected);
}

void DevicePairingView::fitHeight() {
    // A window does not size itself to wrapped text's height.
    const int height = heightForWidth(DevicePairingSheetContent::columnWidth);
    // heightForWidth gives -1 when the layout's height does not depend on its width; the size hint
    // stands in then.
    setFixedHeight(height > 0 ? height : sizeHint().height());
    keepOnScreen();
}

void DevicePairingView::keepOnScreen() {
    if (!isVisible() || screen() == nullptr) return;
    const QRect room = screen()->availableGeometry();
    const QRect frame = frameGeometry();
    const int overflow = frame.bottom() - room.bottom();
    // With a screen area from 0 to 999 and a frame from 700 to 1099, the overflow is 100 and the
    // top moves to 600. A frame from 50 to 1099 would go to -50 and is held at 0, so the title bar
    // stays reachable.
    if (overflow > 0) move(frame.left(), std::max(room.top(), frame.top() - overflow));
}

}  // namespace vantely
