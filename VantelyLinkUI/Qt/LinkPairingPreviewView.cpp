#include "VantelyLinkUI/Qt/LinkPairingPreviewView.hpp"

#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/Qt/DevicePairingSheetContent.hpp"

namespace vantely {

LinkPairingPreviewView::LinkPairingPreviewView(bool approval, QWidget* parent)
    : QWidget(parent),
      model_(DevicePairingModel::preview(approval)),
      content_(new DevicePairingSheetContent(*model_, nullptr, [this] { window()->close(); })) {
    setObjectName(QStringLiteral("pair.previewView"));
    // The palette's window colour, followed when the scheme changes.
    setAutoFillBackground(true);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(content_, 0, Qt::AlignHCenter | Qt::AlignTop);
}

// The content goes first: its last task needs the model it shows.
LinkPairingPreviewView::~LinkPairingPreviewView() { delete content_; }

}  // namespace vantely
