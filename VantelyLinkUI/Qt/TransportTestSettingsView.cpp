/*
 * Shows the transport test policy as two checkboxes and carries the user's clicks to the model.
 * The constructor builds the controls and starts a tracked render; render() alone copies the
 * model's state and benchmarkActive_ into the widgets. A click reaches the model through
 * applyToggles() or the reset handler and is followed by render(), so the boxes end up showing the
 * policy in force and not merely what was clicked. The benchmark flag lives in the view, not in
 * the model, so setBenchmarkActive() has to render by itself.
 */
#include "VantelyLinkUI/Qt/TransportTestSettingsView.hpp"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <string_view>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// A note in `font`, in the secondary style.
VantelyFormText* transportTestSettingsNote(std::string_view key, const QFont& font) {
    // Returned without a parent; the layout it is added to gives it one.
    auto* note = new VantelyFormText(linkStrings().text(key));
    note->setFont(font);
    followForegroundStyle(*note, secondaryForegroundStyle);
    return note;
}

}  // namespace

TransportTestSettingsView::TransportTestSettingsView(TransportTestSettingsModel& model, bool benchmarkActive,
                                                     QWidget* parent)
    : QWidget(parent),
      model_(model),
      benchmarkActive_(benchmarkActive),
      controls_(new QWidget),
      directTCP_(new QCheckBox(linkText("transportTests.tcp"))),
      directUDP_(new QCheckBox(linkText("transportTests.udp"))),
      reset_(new QPushButton(linkText("transportTests.reset"))),
      saveFailed_(new VantelyFormText(linkStrings().text("transportTests.saveFailed"))),
      busy_(transportTestSettingsNote("transportTests.busy", VantelyTypography::caption())) {
    // Installed on controls_, so each widget added below becomes its child and is deleted with it.
    auto* stack = new QVBoxLayout(controls_);
    stack->setContentsMargins(0, 10, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(transportTestSettingsNote("transportTests.detail", textStyleFont(VantelyTextStyle::callout)));
    stack->addWidget(directTCP_);
    stack->addWidget(directUDP_);
    stack->addWidget(transportTestSettingsNote("transportTests.relay", VantelyTypography::caption()));
    // The alignment keeps the button at its natural width; without it the column would stretch it.
    stack->addWidget(reset_, 0, Qt::AlignLeading);
    saveFailed_->setFont(VantelyTypography::caption());
    followForegroundStyle(*saveFailed_, linkFailureColour);
    stack->addWidget(saveFailed_);
    stack->addWidget(busy_);

    group_ = new DisclosureGroup(linkText("transportTests.title"), controls_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group_);
    // The group keeps its natural height (for the width it gets); the rest
    // of a taller view stays empty below it.
    layout->addStretch();

    // Clicks only: the render pass sets the boxes without writing back.
    connect(directTCP_, &QCheckBox::clicked, this, [this] { applyToggles(); });
    connect(directUDP_, &QCheckBox::clicked, this, [this] { applyToggles(); });
    // A refused save keeps the old policy, so the render shows whichever policy is in force after
    // the reset.
    connect(reset_, &QPushButton::clicked, this, [this] {
        model_.resetToDefault();
        render();
    });
    // Must follow the layout work: render() may show saveFailed_ or busy_, and setVisible(true) on
    // a widget without a parent would open it as a separate window.
    renderTracked(*this, [this] { render(); });
}

void TransportTestSettingsView::setBenchmarkActive(bool active) {
    if (benchmarkActive_ == active) return;
    benchmarkActive_ = active;
    render();
}

void TransportTestSettingsView::applyToggles() {
    // The policy is replaced as a whole, so both boxes are read whichever was clicked: clearing
    // TCP while UDP is on gives {false, true}. The clicked signal comes after the box has changed,
    // so isChecked() is already the new value.
    model_.setPolicy({.directTCP = directTCP_->isChecked(), .directUDP = directUDP_->isChecked()});
    // A refused save leaves the model as it was, which tells no observer:
    // put the boxes back by hand.
    render();
}

void TransportTestSettingsView::render() {
    const auto& policy = model_.policy();
    directTCP_->setChecked(policy.directTCP);
    directUDP_->setChecked(policy.directUDP);
    reset_->setEnabled(policy.restrictsDirectRoutes());
    saveFailed_->setVisible(model_.saveFailed());
    busy_->setVisible(benchmarkActive_);
    // Disabling the container disables its children too, so reset_ stays unavailable here even if
    // enabled above; its own setting takes effect again once the container is enabled.
    controls_->setEnabled(!model_.isPreview() && !benchmarkActive_);
}

}  // namespace vantely
