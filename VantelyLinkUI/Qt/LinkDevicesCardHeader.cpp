/*
 * Puts the title at the leading edge and the two controls at the trailing edge of one row. The
 * shared makers wire what the controls do; this class only places them, and the devices card
 * enables or disables them through the accessors.
 */
#include "VantelyLinkUI/Qt/LinkDevicesCardHeader.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>

#include "VantelyLinkUI/Qt/LinkDevicesCardControls.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

LinkDevicesCardHeader::LinkDevicesCardHeader(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent)
    : QWidget(parent),
      title_(new QLabel(linkText("devices.title"))),
      add_(makeLinkDevicesAddButton(model, LinkButtonStyle::bordered)),
      options_(makeLinkDevicesGroupOptionsMenu(state)) {
    title_->setObjectName(QStringLiteral("devices.title"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(VantelyTypography::headline());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    // Takes up the spare width, which pushes the controls to the edge.
    row->addStretch(1);
    row->addWidget(add_, 0, Qt::AlignVCenter);
    row->addWidget(options_, 0, Qt::AlignVCenter);
}

}  // namespace vantely
