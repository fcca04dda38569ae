/*
 * Lays out a card's header and rows in one column and paints the panel behind them. The
 * constructor fixes the order of the rows, and paintEvent draws the fill and then the border from
 * the current theme colours, so a repaint is enough to pick up new ones.
 */
#include "VantelyLinkUI/Qt/LinkCard.hpp"

#include <QtGui/QPainter>
#include <QtGui/QPen>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {

LinkCard::LinkCard(std::string_view title, std::string symbol, const std::vector<QWidget*>& content, QWidget* parent)
    : QWidget(parent),
      header_(new LinkSymbolLabel(title, std::move(symbol), VantelyTypography::headline(),
                                  [] { return VantelyTheme::accent(); })) {
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(spacing);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->addWidget(header_);
    for (auto* row : content)
        if (row != nullptr) stack->addWidget(row);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void LinkCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame(rect());
    painter.fillPath(continuousRoundedRect(frame, cornerRadius), VantelyTheme::controlBackground());
    // Stroked half a point inside the edge, so the line's outer edge meets
    // the fill's and stacked cards touch without their borders overlapping.
    QColor border = VantelyTheme::separator();
    // Scales the separator's own alpha instead of replacing it: at 0.4 it becomes 0.1.
    border.setAlphaF(border.alphaF() * borderOpacity);
    QPen pen(border, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen one unit wide covers half a unit on each side of its path, so the inset of 0.5 keeps
    // the whole line inside the widget. The radius shrinks by the same amount, from 24 to 23.5, to
    // keep the two curves parallel.
    painter.drawPath(continuousRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), cornerRadius - 0.5));
}

}  // namespace vantely
