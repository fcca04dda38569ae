/*
 * Keeps one row widget per listed device and matches old rows to new data by device id. The list's
 * setDevices() reuses, creates or retires rows, then lays them out again in the order given; a
 * reused row takes its new data through its own setDevice(). A row's menu changes no group itself:
 * it stores the device in the shared view state as a pending removal.
 */
#include "VantelyLinkUI/Qt/LinkDevicesCardRows.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardControls.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyDeviceIcon.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

/// The icon's square, in points: as wide as the symbol's frame.
constexpr double linkDevicesRowIconSide = 32;
constexpr int linkDevicesRowSpacing = 12;
constexpr int linkDevicesRowPadding = 8;

RemoteDeviceKind linkDevicesRowIconKind(PairingDevice::Kind kind) {
    switch (kind) {
    case PairingDevice::Kind::mac: return RemoteDeviceKind::laptop;
    case PairingDevice::Kind::iPad: return RemoteDeviceKind::tablet;
    case PairingDevice::Kind::iPhone: return RemoteDeviceKind::phone;
    }
    // Reached only by a value outside the enumerators; it falls back to the laptop.
    return RemoteDeviceKind::laptop;
}

VantelyDeviceIcon* makeLinkDevicesRowIcon(PairingDevice::Kind kind) {
    // A group records a device's kind, never its model: the kind's own
    // symbol, not the picture of an unknown computer.
    VantelyDeviceIconSubject subject(linkDevicesRowIconKind(kind));
    subject.artworkKind = subject.kind;
    return new VantelyDeviceIcon(subject, linkDevicesRowIconSide, VantelyTheme::accent());
}

}  // namespace

// The menu's action reads device_ when it is chosen, not when the row is built, so after
// setDevice() it asks to remove the device as last recorded.
LinkDevicesCardRow::LinkDevicesCardRow(const PairingDevice& device, LinkRootViewState& state, QWidget* parent)
    : QWidget(parent),
      device_(device),
      row_(new QHBoxLayout(this)),
      name_(new VantelyFormText("")),
      menu_(makeLinkDevicesMenu({}, {{"pair.remove", [this, &state] { state.pendingRemoval.set(device_); }}})) {
    row_->setContentsMargins(0, linkDevicesRowPadding, 0, linkDevicesRowPadding);
    row_->setSpacing(linkDevicesRowSpacing);
    name_->setObjectName(QStringLiteral("devices.name"));
    name_->setFont(textStyleFont(VantelyTextStyle::body, QFont::Medium));
    menu_->setObjectName(QStringLiteral("devices.actions"));
    icon_ = makeLinkDevicesRowIcon(device_.kind);
    row_->addWidget(icon_, 0, Qt::AlignVCenter);
    row_->addWidget(name_, 1, Qt::AlignVCenter);
    row_->addWidget(menu_, 0, Qt::AlignVCenter);
    showDevice();
}

void LinkDevicesCardRow::setDevice(const PairingDevice& device) {
    // Compared before device_ is overwritten, as the old kind is lost after that.
    const bool kindChanged = device.kind != device_.kind;
    device_ = device;
    if (kindChanged) {
        auto* icon = makeLinkDevicesRowIcon(device_.kind);
        // replaceWidget() hands back the layout item that held the old icon and leaves the icon
        // itself alone, so both have to be deleted here.
        delete row_->replaceWidget(icon_, icon);
        delete icon_;
        icon_ = icon;
    }
    showDevice();
}

void LinkDevicesCardRow::showDevice() {
    name_->setText(QString::fromStdString(device_.name));
    const auto actions = linkText("devices.actions", {device_.name});
    menu_->setAccessibleName(actions);
    menu_->setToolTip(actions);
}

LinkDevicesCardList::LinkDevicesCardList(LinkRootViewState& state, QWidget* parent)
    : QWidget(parent), state_(state), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    // Each row stands apart as the card's own rows do.
    stack_->setSpacing(LinkCard::spacing);
}

// With rows for A, B, C and devices C, A, D, the rows of C and A are reused, D gets a new one and
// B's is retired.
void LinkDevicesCardList::setDevices(const std::vector<PairingDevice>& devices, bool menusEnabled) {
    auto previous = std::move(rows_);
    // A moved-from vector has no guaranteed content, so it is emptied before rows are added.
    rows_.clear();
    for (const auto& device : devices) {
        // Each row serves one device, even should a group repeat an id.
        const auto kept = std::find_if(previous.begin(), previous.end(), [&](const LinkDevicesCardRow* row) {
            // Null marks a row already claimed in this pass and has to be tested before the row is
            // used.
            return row != nullptr && row->device().id == device.id;
        });
        if (kept != previous.end()) {
            (*kept)->setDevice(device);
            rows_.push_back(*kept);
            *kept = nullptr;
        } else {
            rows_.push_back(new LinkDevicesCardRow(device, state_, this));
        }
    }
    // What is still non-null here belongs to devices that have left the list.
    for (auto* gone : previous) {
        if (gone == nullptr) continue;
        // Later: the row's own menu may be what is running now.
        gone->hide();
        stack_->removeWidget(gone);
        gone->deleteLater();
    }
    // addWidget() appends, so all rows are taken out first and put back in the new order. For a
    // row just created the removal does nothing.
    for (auto* row : rows_) stack_->removeWidget(row);
    for (auto* row : rows_) {
        stack_->addWidget(row);
        row->menuButton().setEnabled(menusEnabled);
        // A child added to a parent that is already visible stays hidden until it is shown.
        row->show();
    }
}

}  // namespace vantely
