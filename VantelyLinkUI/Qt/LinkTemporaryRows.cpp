/*
 * Pairs a fixed caption with a relative date on one line, and lets the owner move the date later
 * through setDate.
 */
#include "VantelyLinkUI/Qt/LinkTemporaryRows.hpp"

#include <QtWidgets/QHBoxLayout>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {
// The date begins at the clock's epoch as a placeholder, and the line counts from there until
// setDate is called.
LinkTemporaryExpiryLine::LinkTemporaryExpiryLine(std::string_view titleKey, QWidget* parent)
    : QWidget(parent),
      title_(new VantelyFormText(linkStrings().text(titleKey))),
      date_(new LinkDateText(std::chrono::system_clock::time_point(), LinkDateStyle::relative)) {
    setObjectName(QString::fromUtf8(titleKey.data(), static_cast<qsizetype>(titleKey.size())));
    setFont(textStyleFont(VantelyTextStyle::body));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addWidget(date_, 1, Qt::AlignVCenter);
    followForegroundStyle(*this, secondaryForegroundStyle);
}

void LinkTemporaryExpiryLine::setDate(std::chrono::system_clock::time_point date) {
    // An unchanged date is not passed on, so a caller may repeat the same value on every render.
    if (date_->date() != date) date_->setDate(date);
}

}  // namespace vantely
