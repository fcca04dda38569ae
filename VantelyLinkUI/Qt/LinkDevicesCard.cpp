/*
 * Turns one snapshot of the model into the state of widgets that are built once and then only
 * hidden, enabled or reworded. LinkDevicesCardInputs::of() gathers the snapshot, and the tracked
 * callback set up in the constructor passes it to render(), which pushes it down to the header,
 * list, offer and problem row. The list with its header and the offer exclude each other, both
 * decided by listsDevices(). Clicks act on the model or on `state`, and never change the card
 * directly.
 */
#include "VantelyLinkUI/Qt/LinkDevicesCard.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStatusPresentation.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardActions.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardHeader.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCardRows.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

/// A hairline in the separator colour.
class LinkDevicesCardDivider final : public QWidget {
public:
    LinkDevicesCardDivider() { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), VantelyTheme::separator()); }
};

/// The persistent-access section, then a divider padded by 4 points.
QWidget* makeLinkDevicesPersistentAccessBlock(QWidget* section) {
    // The block is built even for a null section, so the card's rows stay the same; render() then
    // keeps it hidden.
    auto* block = new QWidget;
    block->setObjectName(QStringLiteral("devices.persistentAccess"));
    auto* stack = new QVBoxLayout(block);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(LinkCard::spacing);
    if (section != nullptr) stack->addWidget(section);
    auto* divider = new QVBoxLayout;
    divider->setContentsMargins(0, 4, 0, 4);
    divider->addWidget(new LinkDevicesCardDivider);
    stack->addLayout(divider);
    return block;
}

// Only a conflict has words of its own; every other error shares the general message.
std::string_view linkDevicesProblemKey(PairingError problem) {
    return problem == PairingError::conflict ? "group.conflict" : "group.actionError";
}

}  // namespace

LinkDevicesCardInputs LinkDevicesCardInputs::of(const LinkApplicationModel& model) {
    const auto& pairing = model.pairing();
    // Designated initialisers must follow the order in which the struct declares its fields, so a
    // new field goes in at the matching place here.
    return {.group = pairing.group(),
            .localDeviceID = pairing.localDeviceID(),
            .isManaging = pairing.isManaging(),
            .deviceProblem = pairing.deviceProblem(),
            .persistentAccessEnabled = model.persistentAccess().isEnabled(),
            .isPreparingMac = model.isPreparingMac(),
            .isPreview = model.isPreview(),
            .addDeviceEnabled = LinkStatusPresentation::isPrimaryActionEnabled(LinkPrimaryAction::addDevice, model)};
}

// With members A, B, C and B as this computer, the result is A, C. Without a group it is empty.
std::vector<PairingDevice> LinkDevicesCardInputs::listedMembers() const {
    std::vector<PairingDevice> listed;
    if (!group) return listed;
    for (const auto& member : group->members)
        if (!localDeviceID || member.id != *localDeviceID) listed.push_back(member);
    return listed;
}

// Delegates with a reader that captures the model by reference and takes a fresh snapshot on each
// call.
LinkDevicesCard::LinkDevicesCard(LinkApplicationModel& model, LinkRootViewState& state,
                                 QWidget* persistentAccessSection, QWidget* parent)
    : LinkDevicesCard(
          model, state, persistentAccessSection, [&model] { return LinkDevicesCardInputs::of(model); }, parent) {}

// card_ is declared last in the class, so the rows handed to it are already built when it is
// initialised. Moving it ahead of them in the header would pass uninitialised pointers.
LinkDevicesCard::LinkDevicesCard(LinkApplicationModel& model, LinkRootViewState& state,
                                 QWidget* persistentAccessSection, Read read, QWidget* parent)
    : QWidget(parent),
      hasPersistentAccessSection_(persistentAccessSection != nullptr),
      persistentAccess_(makeLinkDevicesPersistentAccessBlock(persistentAccessSection)),
      header_(new LinkDevicesCardHeader(model, state)),
      list_(new LinkDevicesCardList(state)),
      offer_(new LinkDevicesCardActions(model, state)),
      problem_(new LinkSymbolLabel("", "exclamationmark.circle", textStyleFont(VantelyTextStyle::callout),
                                   secondaryForegroundStyle)),
      card_(new LinkCard(linkStrings().text("devices.startTitle"), "laptopcomputer.and.ipad",
                         {persistentAccess_, header_, list_, offer_, problem_})) {
    problem_->setObjectName(QStringLiteral("devices.problem"));
    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(card_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // read() is called inside the tracked callback, not ahead of it, because only what is read
    // there makes the card follow the model. It comes last, as render() touches every child.
    renderTracked(*this, [this, read = std::move(read)] { render(read()); });
}

void LinkDevicesCard::render(const LinkDevicesCardInputs& inputs) {
    // Counts all members, this computer included: a group of one still shows the offer, a group of
    // two shows the list.
    const bool listsDevices = inputs.listsDevices();
    card_->header().setText(linkStrings().text(listsDevices ? "devices.thisMac" : "devices.startTitle"));
    // Disabling the card disables its children too, yet each keeps the enabled state set on it
    // below and returns to it once the change is over.
    card_->setEnabled(!inputs.isManaging);

    // Without a section the divider would stand alone.
    persistentAccess_->setHidden(!hasPersistentAccessSection_ || (!listsDevices && !inputs.persistentAccessEnabled));

    header_->setHidden(!listsDevices);
    header_->addButton().setEnabled(inputs.addDeviceEnabled);
    header_->optionsMenu().setEnabled(!inputs.isPreview);
    list_->setHidden(!listsDevices);
    // An empty vector drops the rows when the group shrinks to one member, so none linger in the
    // hidden list.
    list_->setDevices(listsDevices ? inputs.listedMembers() : std::vector<PairingDevice>{}, !inputs.isPreview);

    offer_->setHidden(listsDevices);
    offer_->setShown({.hasGroup = inputs.group.has_value(),
                      .addEnabled = inputs.addDeviceEnabled,
                      .joinEnabled = !inputs.isPreview && !inputs.isPreparingMac,
                      .optionsEnabled = !inputs.isPreview,
                      .showsProgress = inputs.isPreparingMac || inputs.isManaging});

    problem_->setHidden(!inputs.deviceProblem);
    if (inputs.deviceProblem) problem_->setText(linkStrings().text(linkDevicesProblemKey(*inputs.deviceProblem)));
}

}  // namespace vantely
