#include "VantelyLinkUI/Qt/ConnectivityStatusRow.hpp"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QHBoxLayout>

#include <utility>

#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {


ConnectivityStatusRow::ConnectivityStatusRow(std::string_view title, std::string symbol, QWidget* parent)
    : QWidget(parent),
      title_(new LinkSymbolLabel(title, std::move(symbol), textStyleFont(VantelyTextStyle::callout),
                                 primaryForegroundStyle)),
      value_(new VantelyFormText("")) {
    value_->setFont(textStyleFont(VantelyTextStyle::callout));
    value_->setAlignment(Qt::AlignTrailing | Qt::AlignTop);
    followForegroundStyle(*value_, [this] { return isActive_ ? linkSuccessColour() : secondaryForegroundStyle(); });
    // The row's accessible name carries both texts.
    hideFromAccessibility(title_->textLabel());
    hideFromAccessibility(*value_);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    // Both texts share one font, so aligning their tops lines up their first baselines.
    row->addWidget(title_, 0, Qt::AlignTop);
    row->addStretch(1);
    row->addWidget(value_, 0, Qt::AlignTop);
}

void ConnectivityStatusRow::setValue(const QString& value, bool isActive) {
    value_->setText(value);
    setAccessibleName(title_->text() + QStringLiteral(", ") + value);
    if (isActive_ == isActive) return;
    isActive_ = isActive;
    // The foreground follower asks its colour again on a palette change.
    QEvent changed(QEvent::PaletteChange);
    QCoreApplication::sendEvent(value_, &changed);
}

}  // namespace vantely
