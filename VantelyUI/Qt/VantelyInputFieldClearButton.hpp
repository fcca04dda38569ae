#pragma once

#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>

namespace vantely {

/// The button at the trailing end of an input field that empties it: the
/// clear symbol at 20 points in the label colour at the field's secondary
/// opacity, centred in a square of 44 points that takes clicks everywhere.
/// No bezel and no keyboard focus of its own, so a click leaves the focus
/// where it is. It paints at its own opacity, so the field can fade it.
class VantelyInputFieldClearButton final : public QAbstractButton {
    Q_OBJECT

public:
    /// The square's side and the symbol's size, in points.
    static constexpr int side = 44;
    static constexpr double symbolPointSize = 20;

    explicit VantelyInputFieldClearButton(QWidget* parent = nullptr);

    /// The opacity the whole button is drawn at, from 0 to 1.
    double opacity() const { return opacity_; }
    void setOpacity(double opacity);

    /// The symbol's colour as drawn now: the label colour at the field's
    /// secondary opacity for the current contrast setting.
    static QColor symbolColor();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double opacity_ = 1;
    /// The symbol as last rendered (null when missing from the bundle), and
    /// the colour and ratio it was rendered for.
    QImage symbol_;
    QColor symbolColor_;
    qreal symbolRatio_ = 0;
};

}  // namespace vantely
