/*
 * Lays out alternative arrangements of one content in the same place and shows the one that suits
 * the width. Each layout pass enters through setGeometry, which measures all items, picks an index
 * with fittingIndex, gives that item the contents rectangle and hides the other widgets.
 * heightForWidth makes the same choice through indexForWidth, so the height promised for a width
 * belongs to the arrangement shown at it. The order of items_ is the order of preference, and
 * current_ is -1 exactly while the list is empty.
 */
#include "VantelyUI/Qt/FittingLayout.hpp"

#include <QtWidgets/QWidget>

#include <algorithm>
#include <utility>
#include <vector>

namespace vantely {

FittingLayout::FittingLayout(QWidget* parent) : QLayout(parent) { setContentsMargins(0, 0, 0, 0); }

// QLayout leaves its items to the subclass. Deleting a widget's item does not delete the widget,
// which stays with its parent.
FittingLayout::~FittingLayout() {
    while (!items_.isEmpty()) {
        delete items_.takeLast();
    }
}

void FittingLayout::addArrangement(QLayout* layout) {
    if (layout == nullptr) {
        return;
    }
    // Only widgets can be hidden and shown, so the layout gets a holder; addWidget then comes back
    // through addItem.
    auto* holder = new QWidget;
    holder->setLayout(layout);
    addWidget(holder);
}

QWidget* FittingLayout::currentArrangement() const {
    return current_ < 0 ? nullptr : items_.at(current_)->widget();
}

// With ideal widths 300, 200, 100, an offer of 250 gives index 1 and an offer of 50 fits none and
// gives 2. An empty list gives 0 - 1 = -1, which callers take as nothing to show.
int FittingLayout::fittingIndex(std::span<const int> idealWidths, int offeredWidth) {
    const auto fitting = std::find_if(idealWidths.begin(), idealWidths.end(),
                                      [offeredWidth](int ideal) { return ideal <= offeredWidth; });
    if (fitting != idealWidths.end()) {
        return static_cast<int>(fitting - idealWidths.begin());
    }
    return static_cast<int>(idealWidths.size()) - 1;
}

void FittingLayout::addItem(QLayoutItem* item) {
    if (item == nullptr) {
        return;
    }
    if (auto* widget = item->widget()) {
        // A hidden arrangement must still answer for its size, or it could
        // never be chosen again.
        auto policy = widget->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        widget->setSizePolicy(policy);
        // Later arrangements start hidden so that they do not appear on top of the first before a
        // layout pass has chosen.
        if (!items_.isEmpty()) {
            widget->hide();
        }
    }
    items_.append(item);
    if (current_ < 0) {
        current_ = 0;
    }
    invalidate();
}

int FittingLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FittingLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FittingLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) {
        return nullptr;
    }
    auto* item = items_.takeAt(index);
    // The shown arrangement keeps its place; the next layout pass chooses again anyway.
    if (items_.isEmpty()) {
        current_ = -1;
    } else if (current_ >= index) {
        // Items after the taken one move down by one: with 2 shown, taking 0 makes it 1. Taking
        // index 0 while it is shown would give -1, hence the floor of 0 while items remain.
        current_ = std::max(current_ - 1, 0);
    }
    invalidate();
    return item;
}

QSize FittingLayout::sizeHint() const {
    if (items_.isEmpty()) {
        return {0, 0};
    }
    const auto margins = contentsMargins();
    return items_.first()->sizeHint().grownBy(margins);
}

QSize FittingLayout::minimumSize() const {
    if (items_.isEmpty()) {
        return {0, 0};
    }
    // The last arrangement is the one shown however narrow the offer; heights
    // follow the width through heightForWidth.
    int height = QLAYOUTSIZE_MAX;
    // The smallest height of all arrangements is used, so the minimum does not demand the height
    // of one that may not be shown.
    for (const auto* item : items_) {
        height = std::min(height, item->minimumSize().height());
    }
    return QSize(items_.last()->minimumSize().width(), height).grownBy(contentsMargins());
}

Qt::Orientations FittingLayout::expandingDirections() const {
    Qt::Orientations directions;
    for (const auto* item : items_) {
        directions |= item->expandingDirections();
    }
    return directions;
}

bool FittingLayout::hasHeightForWidth() const {
    // Which arrangement is shown depends on the width, and so does the height.
    return !items_.isEmpty();
}

int FittingLayout::heightForWidth(int width) const {
    const int index = indexForWidth(width);
    if (index < 0) {
        return -1;
    }
    const auto margins = contentsMargins();
    const auto* item = items_.at(index);
    // The choice above takes the full width because indexForWidth subtracts the margins itself;
    // the item must be asked with the inner width. With 10 on each side, a width of 220 asks the
    // item about 200.
    const int inner = width - margins.left() - margins.right();
    const int height = item->hasHeightForWidth() ? item->heightForWidth(inner) : item->sizeHint().height();
    return height + margins.top() + margins.bottom();
}

void FittingLayout::setGeometry(const QRect& rect) {
    // The base class stores the rectangle that contentsRect() reads below, so this call has to
    // come first.
    QLayout::setGeometry(rect);
    const int index = indexForWidth(rect.width());
    if (index < 0) {
        return;
    }
    // The item is placed before showOnly reveals it, so it does not appear at its old geometry.
    items_.at(index)->setGeometry(contentsRect());
    showOnly(index);
}

void FittingLayout::invalidate() {
    // Drops what hidden arrangements cached about their sizes; their own
    // updateGeometry() comes back here, hence the guard.
    if (!invalidatingHidden_) {
        invalidatingHidden_ = true;
        for (auto* item : std::as_const(items_)) {
            auto* widget = item->widget();
            if (widget == nullptr || !widget->isHidden()) {
                continue;
            }
            if (auto* layout = widget->layout()) {
                layout->invalidate();
            }
            widget->updateGeometry();
        }
        invalidatingHidden_ = false;
    }
    QLayout::invalidate();
}

int FittingLayout::indexForWidth(int width) const {
    const auto margins = contentsMargins();
    std::vector<int> idealWidths;
    idealWidths.reserve(static_cast<std::size_t>(items_.size()));
    for (const auto* item : items_) {
        idealWidths.push_back(item->sizeHint().width());
    }
    return fittingIndex(idealWidths, width - margins.left() - margins.right());
}

void FittingLayout::showOnly(int index) {
    current_ = index;
    for (int position = 0; position < items_.size(); ++position) {
        auto* widget = items_.at(position)->widget();
        if (widget == nullptr) {
            continue;
        }
        if (position != index) {
            widget->hide();
        } else if (widget->isHidden() && widget->parentWidget() != nullptr) {
            // A widget without a parent would open as a window of its own, so it stays hidden
            // until the layout has given it one.
            widget->show();
        }
    }
}

}  // namespace vantely
