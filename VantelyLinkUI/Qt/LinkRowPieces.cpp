/*
 * Supplies small row pieces: coloured text labels, symbol icons and a progress line with a loading
 * indicator. The label makers return widgets without a parent, so the caller has to place them in
 * a layout or give them a parent; the progress line does so with its own title.
 */
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"

#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>

#include <utility>

#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {

VantelyFormText* makeLinkText(const QString& text, const QFont& font, std::function<QColor()> colour) {
    auto* label = new VantelyFormText({});
    label->setText(text);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    followForegroundStyle(*label, std::move(colour));
    return label;
}

VantelyFormText* makeLinkSecondaryText(std::string_view key, const QFont& font) {
    auto* label = makeLinkText(linkText(key), font, secondaryForegroundStyle);
    // The key doubles as the object name. A string_view need not end in a null character, so its
    // length is passed along.
    label->setObjectName(QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())));
    return label;
}

QIcon linkSymbolIcon(std::string symbol, double pointSize, std::optional<QColor> colour) {
    const SymbolImage image(std::move(symbol), pointSize, SymbolWeight::regular, std::move(colour));
    QIcon icon;
    for (const qreal ratio : {1.0, 2.0}) {
        const auto picture = image.render(ratio);
        // A picture that comes back null is skipped; if both do, the caller gets a null icon.
        if (!picture.isNull()) icon.addPixmap(QPixmap::fromImage(picture));
    }
    return icon;
}

LinkProgressRow::LinkProgressRow(std::string_view titleKey, QWidget* parent)
    : QWidget(parent),
      title_(makeLinkText(linkText(titleKey), textStyleFont(VantelyTextStyle::callout), secondaryForegroundStyle)) {
    setObjectName(QString::fromUtf8(titleKey.data(), static_cast<qsizetype>(titleKey.size())));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new VantelyButtonLoadingIndicator, 0, Qt::AlignVCenter);
    row->addWidget(title_, 1, Qt::AlignVCenter);
}

// Changes the text alone; the object name keeps the key given to the constructor.
void LinkProgressRow::setTitleKey(std::string_view titleKey) { title_->setText(linkText(titleKey)); }

QString LinkProgressRow::title() const { return title_->text(); }

}  // namespace vantely
