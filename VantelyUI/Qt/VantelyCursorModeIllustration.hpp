#pragma once

#include <QtCore/QPointF>
#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QImage>
#include <QtWidgets/QWidget>

class QPainter;

namespace vantely {

/// A small decorative picture of one of the remote desktop's two cursor
/// modes: the black arrow cursor, with a thin white halo and a soft shadow,
/// over the flow backdrop. With direct touch two tap rings surround the
/// arrow's tip; without it a dotted trail with an arrowhead leads up to it
/// from the lower left. Both in the accent colour. The picture fills the
/// widget, clipped to it, and is hidden from assistive technologies.
class VantelyCursorModeIllustration final : public QWidget {
public:
    /// The cursor symbol of the interface bundle and its height, in points.
    static constexpr const char* cursorSymbolName = "cursorarrow";
    static constexpr double cursorPointSize = 24;

    explicit VantelyCursorModeIllustration(bool isDirectTouch, QWidget* parent = nullptr);

    bool isDirectTouch() const { return isDirectTouch_; }
    /// Swaps the decoration and moves the cursor; the halo and shadow stay.
    void setDirectTouch(bool isDirectTouch);

    /// Where the centre of the cursor symbol's frame lies in a picture of
    /// `size`: 28 % across with direct touch, 66 % without, 39 % down.
    static QPointF cursorCentre(const QSizeF& size, bool isDirectTouch);

    /// The cursor symbol's frame in this widget, in points; 24 points square
    /// when the bundle lacks the symbol.
    QRectF cursorFrame() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void prepareCursor(qreal devicePixelRatio);

    bool isDirectTouch_;
    /// The symbol with its halo and shadow, for the ratio last asked for (a
    /// missing symbol is not looked for again at that ratio), and where the
    /// symbol's frame sits in it, in points.
    qreal cursorRatio_ = 0;
    QImage cursor_;
    QRectF cursorSymbolFrame_;
};

}  // namespace vantely
