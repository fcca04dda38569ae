#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"

#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

namespace vantely {

DisclosureGroup::DisclosureGroup(const QString& title, QWidget* content, QWidget* parent)
    : QWidget(parent), titleButton_(new QToolButton), content_(content) {
    titleButton_->setText(title);
    titleButton_->setCheckable(true);
    titleButton_->setChecked(false);
    titleButton_->setAutoRaise(true);
    titleButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    titleButton_->setArrowType(Qt::RightArrow);
    titleButton_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    content_->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(titleButton_);
    layout->addWidget(content_);
    // Given more height than it needs, the group stays at the top.
    layout->addStretch(1);

    // The button's checked state is the one truth; the group follows it.
    connect(titleButton_, &QToolButton::toggled, this, [this](bool expanded) {
        titleButton_->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        content_->setVisible(expanded);
        emit expandedChanged(expanded);
    });
}

bool DisclosureGroup::isExpanded() const { return titleButton_->isChecked(); }

void DisclosureGroup::setExpanded(bool expanded) { titleButton_->setChecked(expanded); }

}  // namespace vantely
