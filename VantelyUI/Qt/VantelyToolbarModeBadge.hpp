#pragma once

#include <QtCore/QSize>
#include <QtGui/QColor>
#include <QtWidgets/QWidget>

#include <string_view>

namespace vantely {

/// A toolbar badge of a fixed 25 × 21 points showing a short mode label in
/// upper case inside a thin rounded outline; text and outline in the
/// high-performance tint when the mode is the high-performance one, else in
/// white at 90 % opacity. The label, as shown, is the badge's accessible name.
class VantelyToolbarModeBadge : public QWidget {
public:
    /// The badge's size, in points.
    static constexpr QSize badgeSize{25, 21};

    /// `label` is UTF-8 (malformed bytes show as replacement characters). A
    /// label of at most one user-perceived character is set at 12 points,
    /// a longer one at 10, in the system's fixed-pitch font, semibold.
    VantelyToolbarModeBadge(std::string_view label, bool highPerformance, QWidget* parent = nullptr);

    /// The label as shown.
    const QString& text() const { return text_; }
    /// The colour of the text and the outline.
    const QColor& foreground() const { return foreground_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor foreground_;
};

}  // namespace vantely
