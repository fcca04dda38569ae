/*
 * Builds the offer's three controls twice, once in a row and once in a column, because a widget
 * can sit in only one layout at a time. FittingLayout decides which arrangement is seen, while
 * setShown() writes the same state to both, so a resize can switch between them without another
 * update. Clicks go to the pairing model, the application model or `state`, whichever copy was
 * pressed.
 */
#include "VantelyLinkUI/Qt/LinkDevicesCardActions.hpp"

#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardControls.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/FittingLayout.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {
namespace {

constexpr int linkDevicesOfferSpacing = 12;

/// The three controls of one arrangement, laid out by `layout`, each as
/// `place` puts it there.
LinkDevicesCardActions::Controls makeLinkDevicesOfferControls(LinkApplicationModel& model, LinkRootViewState& state,
                                                              QBoxLayout& layout, Qt::Alignment place) {
    // The join button keeps a reference to this pairing model, so the model has to outlive the
    // button.
    auto& pairing = model.pairing();
    LinkDevicesCardActions::Controls controls{
        .add = makeLinkDevicesAddButton(model, LinkButtonStyle::borderedProminent),
        .join = makeLinkButton(linkText("group.joinAction"), LinkButtonStyle::bordered,
                               [&pairing] { pairing.beginJoining(); }),
        .options = makeLinkDevicesGroupOptionsMenu(state),
    };
    controls.join->setObjectName(QStringLiteral("group.joinAction"));
    layout.setContentsMargins(0, 0, 0, 0);
    layout.setSpacing(linkDevicesOfferSpacing);
    layout.addWidget(controls.add, 0, place);
    layout.addWidget(controls.join, 0, place);
    layout.addWidget(controls.options, 0, place);
    return controls;
}

void showLinkDevicesOfferControls(const LinkDevicesCardActions::Controls& controls,
                                  const LinkDevicesCardActions::Shown& shown) {
    controls.add->setEnabled(shown.addEnabled);
    controls.join->setEnabled(shown.joinEnabled);
    controls.options->setEnabled(shown.optionsEnabled);
    // Hidden, not just disabled: without a group there is nothing to leave or dissolve. The add
    // and join buttons stay visible and are only greyed out.
    controls.options->setHidden(!shown.hasGroup);
}

QWidget* makeLinkDevicesProgressRow() {
    return new LinkProgressRow("pair.preparing");
}

}  // namespace

// row_ and column_ are missing from the initialiser list because each needs its layout first; the
// body fills them before anything reads them.
LinkDevicesCardActions::LinkDevicesCardActions(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent)
    : QWidget(parent),
      detail_(makeLinkSecondaryText("devices.emptyDetail", textStyleFont(VantelyTextStyle::body))),
      fitting_(new FittingLayout),
      progress_(makeLinkDevicesProgressRow()) {

    auto* side = new QHBoxLayout;
    row_ = makeLinkDevicesOfferControls(model, state, *side, Qt::AlignVCenter);
    // The buttons keep their ideal widths in a wider card.
    side->addStretch(1);
    auto* stacked = new QVBoxLayout;
    column_ = makeLinkDevicesOfferControls(model, state, *stacked, Qt::AlignLeading);
    // The order counts: the row becomes index 0 and the column index 1, which shownControls()
    // relies on.
    fitting_->addArrangement(side);
    fitting_->addArrangement(stacked);
    auto* actions = new QWidget;
    actions->setObjectName(QStringLiteral("devices.offer"));
    actions->setLayout(fitting_);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(LinkCard::spacing);
    stack->addWidget(detail_);
    stack->addWidget(actions);
    stack->addWidget(progress_);
}

void LinkDevicesCardActions::setShown(const Shown& shown) {
    // Both copies are updated whichever is in sight; otherwise a narrower window could bring up a
    // column with outdated buttons.
    showLinkDevicesOfferControls(row_, shown);
    showLinkDevicesOfferControls(column_, shown);
    progress_->setHidden(!shown.showsProgress);
    // The arrangement out of sight changed too.
    fitting_->invalidate();
}

// Any index other than 1 yields the row, so a third arrangement would need a case of its own here.
const LinkDevicesCardActions::Controls& LinkDevicesCardActions::shownControls() const {
    return fitting_->currentIndex() == 1 ? column_ : row_;
}

}  // namespace vantely
