#pragma once

#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <functional>
#include <initializer_list>
#include <string_view>

#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

class QPushButton;
class QVBoxLayout;

namespace vantely {

class DevicePairingModel;
class VantelyFormText;

// The pieces the pairing sheet's phase pages are made of: every text is
// centred and wraps, every control is named by its text's key.

/// What the sheet's buttons do; the sheet supplies them.
struct DevicePairingSheetActions {
    std::function<void()> copy;
    std::function<void()> approve;
    /// The owner's "not my device" and the failure screen's retry.
    std::function<void()> retry;
    std::function<void()> paste;
    std::function<void()> join;
    std::function<void()> done;
};

/// A page's column, 14 points between its rows; texts span it and centre
/// their lines, controls are centred in it.
QVBoxLayout* makeDevicePairingPageColumn(QWidget& page);

/// A heading of `key` in `style`, in the label colour.
VantelyFormText* makeDevicePairingHeading(std::string_view key, VantelyTextStyle style, QFont::Weight weight);
/// A text set at each pass (a device's name), in `style`, in the label colour.
VantelyFormText* makeDevicePairingName(VantelyTextStyle style, QFont::Weight weight);
/// An explanation of `key` in `style`, in the secondary colour.
VantelyFormText* makeDevicePairingDetail(std::string_view key, VantelyTextStyle style = VantelyTextStyle::body);

/// A button of `key` that runs `action`. No button carries a keyboard
/// default: Return means only the success screen's button.
QPushButton* makeDevicePairingButton(std::string_view key, LinkButtonStyle style, std::function<void()> action);
/// Gives `button` the large control size of a screen's main step.
void makeDevicePairingButtonLarge(QPushButton& button);

/// Disables the buttons that would reach a service while `model` is a preview.
void disableDevicePairingButtonsInPreview(const DevicePairingModel& model, std::initializer_list<QPushButton*> buttons);

}  // namespace vantely
