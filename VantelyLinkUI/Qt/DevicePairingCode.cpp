/*
 * Shows the pairing confirmation code and makes it readable by ear. The same UTF-8 text goes two
 * ways: unchanged into the label, and split into single characters for the label's accessible
 * name. The box builds on the label functions and adds letter spacing, a tinted background and its
 * own copy of that accessible name.
 */
#include "VantelyLinkUI/Qt/DevicePairingCode.hpp"

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {

QLabel* makeDevicePairingCodeLabel() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(44);
    font.setWeight(QFont::DemiBold);
    label->setFont(font);
    return label;
}

// The view need not end in a null, so its length is passed along. For example "482913" becomes "4
// 8 2 9 1 3", and an empty code gives an empty string.
QString devicePairingSpokenCode(std::string_view code) {
    const auto text = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
    QStringList characters;
    // By code point, so a character outside the basic plane stays whole.
    for (const char32_t character : text.toUcs4()) characters.append(QString::fromUcs4(&character, 1));
    return characters.join(QLatin1Char(' '));
}

void setDevicePairingCode(QLabel& label, std::string_view code) {
    label.setText(QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())));
    label.setAccessibleName(devicePairingSpokenCode(code));
}

DevicePairingCodeBox::DevicePairingCodeBox(QWidget* parent) : QWidget(parent), code_(makeDevicePairingCodeLabel()) {
    auto font = code_->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing, tracking);
    code_->setFont(font);
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(padding, padding, padding, padding);
    frame->addWidget(code_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void DevicePairingCodeBox::setCode(std::string_view code) {
    setDevicePairingCode(*code_, code);
    // Has to follow the call above, which is where the label's name is made; the other way round
    // the box would announce the previous code.
    setAccessibleName(code_->accessibleName());
}

void DevicePairingCodeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    auto fill = VantelyTheme::accent();
    fill.setAlphaF(fillOpacity);
    painter.fillPath(continuousRoundedRect(QRectF(rect()), cornerRadius), fill);
}

}  // namespace vantely
