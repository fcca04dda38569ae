/*
 * Shows a short label inside an outline at a fixed size. The constructor decodes the label and
 * settles text, font and colour once; paintEvent then draws from these stored values alone.
 */
#include "VantelyUI/Qt/VantelyToolbarModeBadge.hpp"

#include <QtGui/QFontDatabase>
#include <QtGui/QPainter>
#include <QtGui/QPen>

#include "Platform/Text/Unicode.hpp"
#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

constexpr double toolbarModeBadgeCornerRadius = 4;
constexpr double toolbarModeBadgeLineWidth = 1.5;
constexpr double toolbarModeBadgeMiterLimit = 10;

// An empty label counts as single too and gets the larger size.
QFont toolbarModeBadgeFont(const QString& label) {
    // Counted on the decoded label, which is well-formed whatever bytes came in.
    const bool single = text::graphemeClusterCount(label.toStdString()) <= 1;
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(single ? 12 : 10);
    font.setWeight(QFont::DemiBold);
    return font;
}

QColor toolbarModeBadgeForeground(bool highPerformance) {
    if (highPerformance) {
        return VantelyTheme::highPerformanceTint();
    }
    QColor white(Qt::white);
    white.setAlphaF(0.9f);
    return white;
}

}  // namespace

VantelyToolbarModeBadge::VantelyToolbarModeBadge(std::string_view label, bool highPerformance, QWidget* parent)
    : QWidget(parent), foreground_(toolbarModeBadgeForeground(highPerformance)) {
    const auto decoded = QString::fromUtf8(label.data(), static_cast<qsizetype>(label.size()));
    text_ = decoded.toUpper();
    // Sized by the label before upper-casing, which can lengthen it: "ß" turns into "SS" but is
    // still set at 12 points.
    setFont(toolbarModeBadgeFont(decoded));
    setFixedSize(badgeSize);
    setAccessibleName(text_);
}

void VantelyToolbarModeBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF frame(QPointF(0, 0), badgeSize);
    painter.setPen(foreground_);
    painter.drawText(frame, Qt::AlignCenter, text_);
    // Half the line inside the edge, so the stroke stays within the frame.
    const double inset = toolbarModeBadgeLineWidth / 2;
    QPen outline(foreground_, toolbarModeBadgeLineWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(toolbarModeBadgeMiterLimit);
    painter.setPen(outline);
    // The outline is drawn after the text, so a filled path would cover the label.
    painter.setBrush(Qt::NoBrush);
    // The inset is 1.5 / 2 = 0.75, so the path measures 23.5 by 19.5 and the stroke's outer edge
    // meets the 25 by 21 frame.
    painter.drawPath(continuousRoundedRect(frame.adjusted(inset, inset, -inset, -inset), toolbarModeBadgeCornerRadius));
}

}  // namespace vantely
