#pragma once

#include <QWidget>

#include "VantelyUI/Qt/CursorLayer.hpp"

namespace vantely {

/// The transparent pane above the desktop picture that draws the cursor:
/// `clip` is framed in the pane (lower-left origin), `cursor` in `clip` and
/// drawn only inside it. Mouse events pass through to the widget beneath.
class CursorOverlayView : public QWidget {
public:
    explicit CursorOverlayView(QWidget* parent = nullptr);

    CursorLayer& clip() { return clip_; }
    const CursorLayer& clip() const { return clip_; }
    CursorLayer& cursor() { return cursor_; }
    const CursorLayer& cursor() const { return cursor_; }

    /// `frame` (in `clip`) in the pane's own lower-left coordinates.
    QRectF frameInOverlay(const QRectF& frameInClip) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CursorLayer clip_;
    CursorLayer cursor_;
};

}  // namespace vantely
