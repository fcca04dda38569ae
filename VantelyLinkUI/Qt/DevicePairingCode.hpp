#pragma once

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <string_view>

class QLabel;

namespace vantely {

/// The confirmation code both devices show, in the system's monospaced face
/// at 44 points, semibold, so the two can be compared digit by digit.
QLabel* makeDevicePairingCodeLabel();
/// Shows `code` (UTF-8) in `label`, which assistive technologies then read
/// character by character.
void setDevicePairingCode(QLabel& label, std::string_view code);
/// The code's characters joined by single spaces: how it is read aloud.
QString devicePairingSpokenCode(std::string_view code);

/// The owner's code box: the code 3 points apart per character, 24 points in
/// from every side, spanning the column, on the accent colour at 6 % in a
/// continuous rounded rectangle of radius 20. The box as a whole is what
/// assistive technologies read, character by character.
class DevicePairingCodeBox final : public QWidget {
public:
    static constexpr int padding = 24;
    static constexpr double cornerRadius = 20;
    static constexpr double fillOpacity = 0.06;
    static constexpr double tracking = 3;

    explicit DevicePairingCodeBox(QWidget* parent = nullptr);

    void setCode(std::string_view code);
    QLabel& codeLabel() const { return *code_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* code_;
};

}  // namespace vantely
