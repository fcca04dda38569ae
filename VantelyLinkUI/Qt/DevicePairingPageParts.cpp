/*
 * Supplies the building blocks of the pairing pages, so that spacing, alignment, naming and button
 * behaviour are decided in one place. Texts and buttons come back without a page; adding them to a
 * page's column gives them their parent. Where a helper takes a text key, headings and buttons
 * also use that key as their object name.
 */
#include "VantelyLinkUI/Qt/DevicePairingPageParts.hpp"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"

namespace vantely {
namespace {

constexpr int devicePairingPageSpacing = 14;
constexpr int devicePairingLargeButtonHeight = 32;
constexpr int devicePairingLargeButtonWidth = 160;

QString devicePairingKeyName(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

VantelyFormText* devicePairingCentred(VantelyFormText* text) {
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return text;
}

}  // namespace

QVBoxLayout* makeDevicePairingPageColumn(QWidget& page) {
    auto* column = new QVBoxLayout(&page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(devicePairingPageSpacing);
    return column;
}

VantelyFormText* makeDevicePairingHeading(std::string_view key, VantelyTextStyle style, QFont::Weight weight) {
    auto* heading = makeDevicePairingName(style, weight);
    heading->setText(linkText(key));
    heading->setObjectName(devicePairingKeyName(key));
    return heading;
}

// Starts empty and without an object name; the caller sets both, as makeDevicePairingHeading does.
VantelyFormText* makeDevicePairingName(VantelyTextStyle style, QFont::Weight weight) {
    return devicePairingCentred(makeLinkText({}, textStyleFont(style, weight), primaryForegroundStyle));
}

VantelyFormText* makeDevicePairingDetail(std::string_view key, VantelyTextStyle style) {
    return devicePairingCentred(makeLinkSecondaryText(key, textStyleFont(style)));
}

QPushButton* makeDevicePairingButton(std::string_view key, LinkButtonStyle style, std::function<void()> action) {
    auto* button = makeLinkButton(linkText(key), style, std::move(action));
    button->setObjectName(devicePairingKeyName(key));
    // In a dialog, Qt makes push buttons auto-default, so Return could press whichever one has the
    // focus.
    button->setAutoDefault(false);
    return button;
}

void makeDevicePairingButtonLarge(QPushButton& button) {
    // A minimum and not a fixed size, so a longer translated text can still widen the button.
    button.setMinimumSize(devicePairingLargeButtonWidth, devicePairingLargeButtonHeight);
}

void disableDevicePairingButtonsInPreview(const DevicePairingModel& model,
                                          std::initializer_list<QPushButton*> buttons) {
    // Sets both states, so a button disabled for a preview comes back when the model is live.
    for (auto* button : buttons) button->setEnabled(!model.isPreview());
}

}  // namespace vantely
