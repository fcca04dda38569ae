#pragma once

#include <QtWidgets/QWidget>

#include <vector>

#include "Platform/Core/UUID.hpp"
#include "VantelyAccessProtocol/PairingDevice.hpp"

class QHBoxLayout;
class QToolButton;
class QVBoxLayout;

namespace vantely {

class LinkRootViewState;
class VantelyDeviceIcon;
class VantelyFormText;

/// One paired device: its kind's symbol in the accent colour, its name as
/// the device calls itself, and a menu whose one item asks to remove it.
class LinkDevicesCardRow final : public QWidget {
public:
    LinkDevicesCardRow(const PairingDevice& device, LinkRootViewState& state, QWidget* parent = nullptr);

    const PairingDevice& device() const { return device_; }
    /// The same device (by id) as the group now records it.
    void setDevice(const PairingDevice& device);

    VantelyDeviceIcon& icon() const { return *icon_; }
    VantelyFormText& nameLabel() const { return *name_; }
    QToolButton& menuButton() const { return *menu_; }

private:
    void showDevice();

    PairingDevice device_;
    QHBoxLayout* row_;
    VantelyDeviceIcon* icon_ = nullptr;
    VantelyFormText* name_;
    QToolButton* menu_;
};

/// The rows of the other devices, one per device in the order given. A
/// device keeps its row (and the row's open menu) while others come or go.
class LinkDevicesCardList final : public QWidget {
public:
    explicit LinkDevicesCardList(LinkRootViewState& state, QWidget* parent = nullptr);

    void setDevices(const std::vector<PairingDevice>& devices, bool menusEnabled);

    /// The rows, in order.
    const std::vector<LinkDevicesCardRow*>& rows() const { return rows_; }

private:
    LinkRootViewState& state_;
    QVBoxLayout* stack_;
    std::vector<LinkDevicesCardRow*> rows_;
};

}  // namespace vantely
