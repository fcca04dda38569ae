/*
 * Places one item in a centred band and reports sizes that match that placement. The size hints,
 * heightForWidth and setGeometry all take the band's width from bandWidth, so the height asked for
 * fits the width later given. setGeometry also stores the band, which band() returns until the
 * next pass.
 */
#include "VantelyUI/Qt/VantelyPinnedFooterLayout.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vantely {

VantelyPinnedFooterLayout::VantelyPinnedFooterLayout(double maximumBandWidth, QWidget* owner)
    : QLayout(owner), maximumBandWidth_(std::isnan(maximumBandWidth) ? 0 : std::max(0.0, maximumBandWidth)) {
    setContentsMargins(0, 0, 0, 0);
}

VantelyPinnedFooterLayout::~VantelyPinnedFooterLayout() { delete item_; }

// Compares as doubles, so a huge or infinite maximum is cut to the owner's width before the cast
// to int. With a maximum of 720.5, a width of 800 gives 720 and a width of 500 stays 500.
int VantelyPinnedFooterLayout::bandWidth(int width) const {
    return static_cast<int>(std::min(static_cast<double>(std::max(width, 0)), std::floor(maximumBandWidth_)));
}

void VantelyPinnedFooterLayout::addItem(QLayoutItem* item) {
    if (item_ != nullptr) {
        // The layout owns whatever is passed in, so a refused item has to be deleted here.
        delete item;
        return;
    }
    item_ = item;
}

int VantelyPinnedFooterLayout::count() const { return item_ != nullptr ? 1 : 0; }

QLayoutItem* VantelyPinnedFooterLayout::itemAt(int index) const { return index == 0 ? item_ : nullptr; }

QLayoutItem* VantelyPinnedFooterLayout::takeAt(int index) {
    if (index != 0) {
        return nullptr;
    }
    // Clearing the member hands ownership to the caller; otherwise the destructor would delete the
    // item a second time.
    return std::exchange(item_, nullptr);
}

QSize VantelyPinnedFooterLayout::padded(QSize content) const {
    const int width = content.width() + bandPadding.left() + bandPadding.right();
    return {bandWidth(width), content.height() + bandPadding.top() + bandPadding.bottom()};
}

// An empty item, such as one whose widget is hidden, counts as zero by zero, which leaves the
// padding: 20 points of height.
QSize VantelyPinnedFooterLayout::sizeHint() const {
    return padded(item_ != nullptr && !item_->isEmpty() ? item_->sizeHint() : QSize(0, 0));
}

QSize VantelyPinnedFooterLayout::minimumSize() const {
    return padded(item_ != nullptr && !item_->isEmpty() ? item_->minimumSize() : QSize(0, 0));
}

Qt::Orientations VantelyPinnedFooterLayout::expandingDirections() const { return Qt::Horizontal; }

bool VantelyPinnedFooterLayout::hasHeightForWidth() const {
    return item_ != nullptr && !item_->isEmpty() && item_->hasHeightForWidth();
}

int VantelyPinnedFooterLayout::heightForWidth(int width) const {
    if (!hasHeightForWidth()) {
        return sizeHint().height();
    }
    // Must match the inner width set by setGeometry: an owner 1000 wide with a maximum of 720
    // leaves 720 - 40 = 680 for the item.
    const int content = std::max(0, bandWidth(width) - bandPadding.left() - bandPadding.right());
    return item_->heightForWidth(content) + bandPadding.top() + bandPadding.bottom();
}

void VantelyPinnedFooterLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const int width = bandWidth(rect.width());
    band_ = QRect(rect.x() + (rect.width() - width) / 2, rect.y(), width, rect.height());
    if (item_ == nullptr) {
        return;
    }
    auto content = band_.marginsRemoved(bandPadding);
    // A band narrower than its padding would give a negative size: 30 - 40 = -10 becomes 0.
    content.setWidth(std::max(0, content.width()));
    content.setHeight(std::max(0, content.height()));
    item_->setGeometry(content);
}

}  // namespace vantely
