/*
 * Provides the frame around the changing pairing pages: a title with a close button, a symbol tile
 * and a footer. Each part is built once and then driven by a single setter, for the title key, the
 * symbol name or the preview flag. The header also listens for palette changes, because its close
 * icon is drawn in a fixed colour. The icon keeps no record of the current symbol; it reads it
 * back from whichever tile is not hidden.
 */
#include "VantelyLinkUI/Qt/DevicePairingSheetChrome.hpp"

#include <QtCore/QEvent>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <utility>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// Every symbol the sheet's icon shows.
constexpr const char* devicePairingSheetSymbols[] = {"laptopcomputer.and.ipad", "ipad.and.iphone",
                                                     "checkmark.shield.fill", "link.badge.plus"};
constexpr double devicePairingCloseSymbolSize = 13;

}  // namespace

DevicePairingSheetHeader::DevicePairingSheetHeader(std::function<void()> close)
    : title_(new QLabel), close_(makeLinkButton({}, LinkButtonStyle::plain, std::move(close))) {
    title_->setObjectName(QStringLiteral("pair.sheetTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(VantelyTypography::headline());
    close_->setObjectName(QStringLiteral("common.dismiss"));
    drawCloseIcon();
    // Shown as its icon only; the text is what assistive technologies read.
    close_->setAccessibleName(linkText("common.dismiss"));
    close_->setToolTip(linkText("common.dismiss"));
    close_->setAutoDefault(false);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width and so keeps the close button at the trailing end, however
    // short the title is.
    row->addStretch(1);
    row->addWidget(close_, 0, Qt::AlignVCenter);
}

void DevicePairingSheetHeader::setTitleKey(std::string_view key) { title_->setText(linkText(key)); }

// The icon is drawn with the colour of the moment, so a switch between light and dark would leave
// the old colour in place without a redraw.
void DevicePairingSheetHeader::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) drawCloseIcon();
}

void DevicePairingSheetHeader::drawCloseIcon() {
    close_->setIcon(linkSymbolIcon("xmark", devicePairingCloseSymbolSize, palette().color(QPalette::WindowText)));
}

DevicePairingSheetIcon::DevicePairingSheetIcon() {
    auto fill = VantelyTheme::accent();
    fill.setAlphaF(fillOpacity);
    // One tile per symbol in the same place; the phase's is the one shown.
    auto* stack = new QGridLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    // The tiles all share cell 0, 0 and so lie on top of each other. Changing the symbol only
    // changes which one is visible, and the layout stays as it is. A new phase symbol has to be
    // added to the list above, or setSymbol will find no tile for it.
    for (const char* symbol : devicePairingSheetSymbols) {
        auto* tile = new VantelyCardSymbolTile(
            SymbolImage(symbol, symbolSize, SymbolWeight::medium), [] { return VantelyTheme::accent(); }, side,
            VantelyCardSymbolTile::Tile{fill, cornerRadius});
        tiles_.push_back(tile);
        stack->addWidget(tile, 0, 0);
    }
    setFixedSize(static_cast<int>(side), static_cast<int>(side));
    // Leaves just the first tile showing until the sheet picks a symbol.
    setSymbol(devicePairingSheetSymbols[0]);
}

// Compares whole names and sets every tile, so the previous one is hidden in the same pass. With
// "checkmark.shield.fill" the third tile shows; with an unlisted name all four are hidden.
void DevicePairingSheetIcon::setSymbol(std::string_view symbol) {
    for (auto* tile : tiles_) tile->setVisible(tile->symbol().name == symbol);
}

std::string DevicePairingSheetIcon::symbolName() const {
    const auto* tile = shownTile();
    return tile != nullptr ? tile->symbol().name : std::string();
}

// Asks isHidden and not isVisible, because a tile inside a sheet that is not on screen yet counts
// as not visible although it is the chosen one.
const VantelyCardSymbolTile* DevicePairingSheetIcon::shownTile() const {
    const auto shown = std::find_if(tiles_.begin(), tiles_.end(), [](const auto* tile) { return !tile->isHidden(); });
    return shown != tiles_.end() ? *shown : nullptr;
}

DevicePairingSheetFooter::DevicePairingSheetFooter()
    : privacy_(new LinkSymbolLabel(linkStrings().text("pair.privacy"), "lock.shield",
                                   textStyleFont(VantelyTextStyle::caption), secondaryForegroundStyle)),
      previewNotice_(makeLinkSecondaryText("preview.notice", textStyleFont(VantelyTextStyle::caption))) {
    privacy_->setObjectName(QStringLiteral("pair.privacy"));
    previewNotice_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(privacy_, 0, Qt::AlignHCenter);
    column->addWidget(previewNotice_);
}

// The constructor does not hide the notice, so the owner of the footer has to call this with false
// for a live model.
void DevicePairingSheetFooter::setPreview(bool isPreview) { previewNotice_->setVisible(isPreview); }

}  // namespace vantely
