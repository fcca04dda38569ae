/*
 * Lays a symbol tile and a wrapping text side by side and gives both the same colour source. The
 * font passed in sets the text and also scales the symbol, so the two match at whatever size a
 * caller picks.
 */
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"

#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtWidgets/QHBoxLayout>

#include <utility>

#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"

namespace vantely {

LinkSymbolLabel::LinkSymbolLabel(std::string_view text, std::string symbol, const QFont& font,
                                 std::function<QColor()> colour, QWidget* parent)
    : QWidget(parent),
      // A square as tall as a line of the text, so the symbol sits centred
      // beside the first line however many lines follow.
      symbol_(new VantelyCardSymbolTile(SymbolImage(std::move(symbol), QFontInfo(font).pointSizeF()), colour,
                                        QFontMetricsF(font).height(), std::nullopt)),
      text_(new VantelyFormText(text)) {
    text_->setFont(font);
    // Top alignment, here and for the tile in the row, keeps the symbol level with the first line
    // when the text wraps.
    text_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
    // The colour function is moved only now, because the tile's initializer has already used it;
    // moving it there would leave the text an empty function.
    followForegroundStyle(*text_, std::move(colour));
}

void LinkSymbolLabel::setText(std::string_view text) {
    // A string_view need not end in a zero byte, so its length is passed along.
    text_->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

QString LinkSymbolLabel::text() const { return text_->text(); }

const std::string& LinkSymbolLabel::symbolName() const { return symbol_->symbol().name; }

}  // namespace vantely
