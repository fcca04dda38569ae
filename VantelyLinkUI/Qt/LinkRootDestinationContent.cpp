/*
 * Holds the cards of all destinations in one column and shows those that fit the current one. The
 * constructor builds every card once; after that render() only switches their visibility, from the
 * chosen destination and the readiness of the models. Hidden cards stay alive and keep their
 * widgets' state, and the layout gives them no space.
 */
#include "VantelyLinkUI/Qt/LinkRootDestinationContent.hpp"

#include <QtWidgets/QVBoxLayout>

#include <initializer_list>

#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDevicesCard.hpp"
#include "VantelyLinkUI/Qt/LinkNativeCard.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsAdvanced.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsDiagnostics.hpp"
#include "VantelyLinkUI/Qt/LinkSettingsCardsUpdates.hpp"
#include "VantelyLinkUI/Qt/LinkSetupCard.hpp"
#include "VantelyLinkUI/Qt/LinkTemporaryCard.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSection.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"

namespace vantely {

// There are two persistent access sections because a widget can sit in only one parent: one has a
// card of its own, the other is inside the devices card. render() never shows both.
LinkRootDestinationContent::LinkRootDestinationContent(LinkApplicationModel& model, LinkRootViewState& state,
                                                       QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      setup_(new LinkSetupCard(model)),
      persistentAccess_(new LinkCard(linkStrings().text("persistent.title"), "laptopcomputer.and.ipad",
                                     {new PersistentAccessSection(model)})),
      devices_(new LinkDevicesCard(model, state, new PersistentAccessSection(model))),
      temporary_(makeLinkTemporaryCard(model, state)),
      updates_(new LinkUpdatesCard(model.updates(), model.isPreview())),
      native_(new LinkNativeCard(model)),
      diagnostics_(new LinkDiagnosticsCard(model, model.benchmark(), state)),
      advanced_(new LinkAdvancedCard(model, model.benchmark())) {
    setObjectName(QStringLiteral("detail.content"));
    persistentAccess_->setObjectName(QStringLiteral("persistent.card"));
    devices_->setObjectName(QStringLiteral("devices.card"));
    temporary_->setObjectName(QStringLiteral("temporary.card"));
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    // One column for every destination: the setup card serves two of them.
    for (QWidget* card : std::initializer_list<QWidget*>{setup_, persistentAccess_, devices_, temporary_, updates_,
                                                         native_, diagnostics_, advanced_})
        stack->addWidget(card);
    renderTracked(*this, [this] { render(); });
}

// At most one of the three flags is true, so the conditions below cannot mix cards of different
// destinations; for any other destination all cards are hidden.
void LinkRootDestinationContent::render() {
    const auto destination = state_.shownDestination();
    const bool devices = destination == LinkDestination::devices;
    const bool temporary = destination == LinkDestination::temporary;
    const bool settings = destination == LinkDestination::settings;

    // An unlinked device counts as ready too, so it gets the devices card and not the setup card.
    const bool devicesReady =
        model_.isPairingReady() || model_.pairing().preparation().is<DevicePairingPreparation::Unlinked>();
    // A preview passes without an identity.
    const bool temporaryReady = model_.snapshot().identity.has_value() || model_.isPreview();

    // Setup stands in for the card that is not ready. On `temporary` without an identity, outside
    // a preview, it is the only card; once an identity arrives, the temporary card replaces it.
    setup_->setVisible((devices && !devicesReady) || (temporary && !temporaryReady));
    // Keeps the persistent access controls within reach while the devices card, which has its own
    // section, is hidden. With access enabled and pairing not ready, `devices` shows setup and
    // this card; once ready, only the devices card.
    persistentAccess_->setVisible(devices && !devicesReady && model_.persistentAccess().isEnabled());
    devices_->setVisible(devices && devicesReady);
    temporary_->setVisible(temporary && temporaryReady);
    for (QWidget* card : std::initializer_list<QWidget*>{updates_, native_, diagnostics_, advanced_})
        card->setVisible(settings);
}

}  // namespace vantely
