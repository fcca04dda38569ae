/*
 * Builds a settings card that pairs the transport test settings with a disclosure group around
 * this computer's identity fingerprint. Construction runs from the inside out: the rows, the group
 * that holds them, the card around both, and last the tracked render pass. That pass carries state
 * one way, from the two models into the widgets.
 */
#include "VantelyLinkUI/Qt/LinkSettingsCardsAdvanced.hpp"

#include <QtGui/QFontDatabase>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/TransportTestSettingsView.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// The fingerprint in the caption size with a face of fixed-width digits.
QLabel* linkAdvancedFingerprint() {
    auto* fingerprint = new QLabel;
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(VantelyTypography::caption().pointSizeF());
    fingerprint->setFont(font);
    // Plain text keeps Qt from guessing at markup, so the fingerprint appears character for
    // character.
    fingerprint->setTextFormat(Qt::PlainText);
    fingerprint->setWordWrap(true);
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return fingerprint;
}

}  // namespace

LinkAdvancedCard::LinkAdvancedCard(LinkApplicationModel& application, NetworkBenchmarkModel& benchmark,
                                   QWidget* parent)
    : QWidget(parent),
      application_(application),
      benchmark_(benchmark),
      transportTests_(new TransportTestSettingsView(application.transportTests(), false)),
      fingerprint_(linkAdvancedFingerprint()),
      identityEmpty_(makeLinkSecondaryText("identity.empty", font())) {
    transportTests_->setObjectName("advancedTransportTests");
    fingerprint_->setObjectName("identityFingerprint");
    identityEmpty_->setObjectName("identityEmpty");

    auto* details = new QWidget;
    auto* stack = new QVBoxLayout(details);
    stack->setContentsMargins(0, 8, 0, 0);
    stack->setSpacing(8);
    stack->addWidget(makeLinkSecondaryText("identity.detail", font()));
    stack->addWidget(fingerprint_);
    stack->addWidget(identityEmpty_);
    // Set here and not in the initializer list, because the group takes its content widget, whose
    // stack is filled just above.
    identity_ = new DisclosureGroup(linkText("identity.title"), details);
    identity_->setObjectName("identityGroup");

    card_ = new LinkCard(linkStrings().text("settings.advanced"), "wrench.and.screwdriver",
                         {transportTests_, identity_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    // Comes last because render() goes through the row pointers, and because setVisible(true) on a
    // widget that has no parent yet would open it as a window.
    renderTracked(*this, [this] { render(); });
}

void LinkAdvancedCard::render() {
    // One of the three states is enough: a benchmark that is hosted but neither preparing nor
    // running still passes true.
    transportTests_->setBenchmarkActive(benchmark_.isHosting() || benchmark_.isPreparing() || benchmark_.isRunning());
    const auto& identity = application_.snapshot().identity;
    fingerprint_->setVisible(identity.has_value());
    // Without an identity the text is emptied as well as hidden, so no earlier fingerprint stays
    // in the label.
    fingerprint_->setText(identity ? QString::fromStdString(identity->fingerprint) : QString());
    identityEmpty_->setVisible(!identity);
}

}  // namespace vantely
