/*
 * Draws the destination list with a status line below it and ties both to shared state. A click
 * travels from the list through storeSelection() into the view state; a change of that state comes
 * back through showSelection(), which silences the list so that the path does not turn into a
 * loop. Rows stand in the order of the destination cases, and the code relies on this when it
 * turns a case into a row number. The footer derives its title and symbol from the model each time
 * it renders.
 */
#include "VantelyLinkUI/Qt/LinkRootSidebar.hpp"

#include <QtCore/QEvent>
#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QVBoxLayout>

#include <optional>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkDestination.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

/// The point size of the rows' symbols.
constexpr double linkSidebarSymbolSize = 16;
/// The height of a row, and the list's inset from the column's edges.
constexpr int linkSidebarRowHeight = 30;
constexpr int linkSidebarInset = 8;

/// A destination's symbol in the accent colour, and in the selection's text
/// colour while its row is selected, sharp on screens of either density.
QIcon linkSidebarIcon(LinkDestination destination, const QPalette& palette) {
    // The icon holds up to four pixmaps, two looks at the ratios 1 and 2, and Qt picks among them
    // by mode and screen. The colours are baked into the pixels, so a new palette needs new icons.
    QIcon icon;
    const std::pair<QIcon::Mode, QColor> looks[] = {
        {QIcon::Normal, VantelyTheme::accent()},
        {QIcon::Selected, palette.color(QPalette::HighlightedText)},
    };
    for (const auto& [mode, colour] : looks) {
        const SymbolImage image(std::string(linkDestinationSymbol(destination)), linkSidebarSymbolSize,
                                SymbolWeight::regular, colour);
        for (const qreal ratio : {1.0, 2.0}) {
            const auto picture = image.render(ratio);
            // A picture that comes back null is left out, so the icon simply lacks that variant.
            if (!picture.isNull()) icon.addPixmap(QPixmap::fromImage(picture), mode);
        }
    }
    return icon;
}

}  // namespace

LinkRootStatusFooter::LinkRootStatusFooter(LinkApplicationModel& model, QWidget* parent)
    : QWidget(parent), model_(model), text_(new VantelyFormText({})) {
    setObjectName(QStringLiteral("statusFooter"));
    text_->setFont(textStyleFont(VantelyTextStyle::caption));
    text_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    followForegroundStyle(*text_, secondaryForegroundStyle);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(6);
    row->addWidget(text_, 1);
    renderTracked(*this, [this] { render(); });
}

QString LinkRootStatusFooter::text() const { return text_->text(); }

// Valid only after the first render(), since symbol_ is null until showSymbol() has made a tile.
const std::string& LinkRootStatusFooter::symbolName() const { return symbol_->symbol().name; }

void LinkRootStatusFooter::render() {
    const LinkStatusPresentation status(model_);
    text_->setText(linkText(status.titleKey()));
    showSymbol(std::string(status.symbolName()));
}

void LinkRootStatusFooter::showSymbol(const std::string& name) {
    // The same symbol keeps its tile, so a status change that alters just the title costs no new
    // widget.
    if (symbol_ != nullptr && symbol_->symbol().name == name) return;
    // The tile draws one symbol; another status gets a tile of its own.
    const QFont font = text_->font();
    // Both sizes come from the label's own font, so the symbol stays in proportion to the text
    // beside it.
    auto* tile = new VantelyCardSymbolTile(SymbolImage(name, QFontInfo(font).pointSizeF()), secondaryForegroundStyle,
                                           QFontMetricsF(font).height(), std::nullopt);
    auto* row = static_cast<QHBoxLayout*>(layout());
    if (symbol_ != nullptr) {
        // replaceWidget() hands back the old layout item, which the caller must delete. It does
        // not delete the old tile, so that goes separately.
        delete row->replaceWidget(symbol_, tile);
        delete symbol_;
    } else {
        // On the first call the label already sits at index 0; inserting there puts the tile in
        // front of it.
        row->insertWidget(0, tile, 0, Qt::AlignTop);
    }
    symbol_ = tile;
}

LinkRootSidebar::LinkRootSidebar(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent)
    : QWidget(parent), state_(state), list_(new QListWidget), footer_(new LinkRootStatusFooter(model)) {
    setObjectName(QStringLiteral("sidebar"));
    setMinimumWidth(minimumColumnWidth);
    setMaximumWidth(maximumColumnWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    // One ground under the rows and the footer, apart from the detail's.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);

    list_->setObjectName(QStringLiteral("sidebar.destinations"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFont(textStyleFont(VantelyTextStyle::body));
    list_->setIconSize(QSize(20, 20));
    list_->setSpacing(2);
    // Rows must be added in case order without gaps: showSelection() finds a row by the case's
    // number, so case 2 has to be the item at row 2.
    for (const auto destination : allCases<LinkDestination>()) {
        const auto symbol = linkDestinationSymbol(destination);
        auto* item = new QListWidgetItem(linkText(linkDestinationTitleKey(destination)), list_);
        item->setData(destinationRole, static_cast<int>(destination));
        item->setData(symbolRole, QString::fromUtf8(symbol.data(), static_cast<qsizetype>(symbol.size())));
        item->setData(Qt::AccessibleTextRole, item->text());
        item->setSizeHint(QSize(0, linkSidebarRowHeight));
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, linkSidebarInset, 0, 0);
    column->setSpacing(0);
    auto* inset = new QHBoxLayout;
    inset->setContentsMargins(linkSidebarInset, 0, linkSidebarInset, 0);
    inset->addWidget(list_);
    column->addLayout(inset, 1);
    column->addWidget(footer_);

    showIcons();
    connect(list_, &QListWidget::itemSelectionChanged, this, [this] { storeSelection(); });
    renderTracked(*this, [this] { showSelection(); });
}

QSize LinkRootSidebar::sizeHint() const { return {idealColumnWidth, QWidget::sizeHint().height()}; }

void LinkRootSidebar::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) showIcons();
}

void LinkRootSidebar::showIcons() {
    for (int row = 0; row < list_->count(); ++row) {
        auto* item = list_->item(row);
        item->setIcon(linkSidebarIcon(static_cast<LinkDestination>(item->data(destinationRole).toInt()), palette()));
    }
}

void LinkRootSidebar::showSelection() {
    const auto& destination = state_.destination.get();
    // Without the blocker clearSelection() would emit itemSelectionChanged, storeSelection() would
    // write an empty destination, and the choice about to be shown would be lost from the state.
    const QSignalBlocker quiet(list_);
    list_->clearSelection();
    if (destination) {
        auto* item = list_->item(static_cast<int>(*destination));
        list_->setCurrentItem(item);
        item->setSelected(true);
    }
    // The blocked signals left the view unpainted.
    list_->viewport()->update();
}

void LinkRootSidebar::storeSelection() {
    const auto selected = list_->selectedItems();
    // Qt lets the user deselect the row of a single-selection list with Ctrl and a click, so an
    // empty selection is stored as no destination.
    if (selected.isEmpty()) {
        state_.destination.set(std::nullopt);
        return;
    }
    // Single selection makes the front item the only one. The case comes from the item's stored
    // data, not from its row.
    state_.destination.set(static_cast<LinkDestination>(selected.front()->data(destinationRole).toInt()));
}

}  // namespace vantely
