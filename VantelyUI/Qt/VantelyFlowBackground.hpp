#pragma once

#include <QtCore/QSizeF>
#include <QtWidgets/QWidget>

class QPainter;
class QRectF;

namespace vantely {

/// A decorative backdrop: a pale blue field crossed by three flowing blue
/// waves, each deeper than the one above, with a faint white highlight along
/// the upper wave's crest. The picture is fixed vector data in a 500 × 360
/// design space stretched to the widget's size without keeping its
/// proportions; it depends on the size alone. Hidden from assistive
/// technologies.
class VantelyFlowBackground final : public QWidget {
public:
    /// The design space the waves are laid out in, in design units.
    static constexpr QSizeF designSize{500, 360};

    explicit VantelyFlowBackground(QWidget* parent = nullptr);

    /// Paints the backdrop stretched over `rect`, clipped to it (without
    /// smoothing the clip's edge), for owners that lay it behind their own
    /// drawing. A rectangle without a positive finite size paints nothing.
    static void paint(QPainter& painter, const QRectF& rect);

    /// The width of the crest highlight, in points, on a backdrop `width`
    /// points wide: it grows with the horizontal stretch only.
    static double highlightWidth(double width) { return 2 * width / designSize.width(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace vantely
