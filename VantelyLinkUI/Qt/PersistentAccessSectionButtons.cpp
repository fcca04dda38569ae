/*
 * Keeps two copies of each button, one in a horizontal and one in a vertical layout, and lets a
 * fitting layout choose which arrangement shows. addButton() returns the index that button() and
 * update() take.
 */
#include "VantelyLinkUI/Qt/PersistentAccessSectionButtons.hpp"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>

#include "VantelyUI/Qt/FittingLayout.hpp"

namespace vantely {

PersistentAccessButtonRow::PersistentAccessButtonRow(int spacing, QWidget* parent)
    : QWidget(parent), fitting_(new FittingLayout(this)), row_(new QHBoxLayout), column_(new QVBoxLayout) {
    for (QBoxLayout* arrangement : {static_cast<QBoxLayout*>(row_), static_cast<QBoxLayout*>(column_)}) {
        arrangement->setContentsMargins(0, 0, 0, 0);
        if (spacing >= 0) arrangement->setSpacing(spacing);
    }
    // The buttons keep their ideal widths at the leading edge.
    row_->addStretch(1);
    // The order matters: the row becomes arrangement 0 and the column 1, which isStacked() and
    // button() rely on.
    fitting_->addArrangement(row_);
    fitting_->addArrangement(column_);
}

std::size_t PersistentAccessButtonRow::addButton(const std::function<QPushButton*()>& make) {
    // A widget can sit in only one layout, so `make` has to return a new button on each call.
    std::array<QPushButton*, 2> copies{make(), make()};
    // Inserting before the last item keeps the stretch at the end: with one button the count is 2,
    // so the next goes in at 1.
    row_->insertWidget(row_->count() - 1, copies[0], 0, Qt::AlignVCenter);
    column_->addWidget(copies[1], 0, Qt::AlignLeading);
    buttons_.push_back(copies);
    return buttons_.size() - 1;
}

QPushButton& PersistentAccessButtonRow::button(std::size_t index) const {
    // An index that addButton() did not return makes at() throw.
    return *buttons_.at(index)[isStacked() ? 1 : 0];
}

void PersistentAccessButtonRow::update(std::size_t index, const std::function<void(QPushButton&)>& change) {
    for (auto* copy : buttons_.at(index)) change(*copy);
    // A change inside the hidden arrangement tells nobody by itself.
    fitting_->invalidate();
}

bool PersistentAccessButtonRow::isStacked() const { return fitting_->currentIndex() == 1; }

}  // namespace vantely
