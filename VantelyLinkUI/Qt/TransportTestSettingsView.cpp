#include "VantelyLinkUI/Qt/TransportTestSettingsView.hpp"

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <string_view>

#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// The English texts of the settings' keys, in one place until the
/// application's string table takes them over.
std::string_view transportTestSettingsText(std::string_view key) {
    struct Entry {
        std::string_view key;
        std::string_view text;
    };
    static constexpr Entry texts[] = {
        {"transportTests.title", "Transport tests"},
        {"transportTests.detail",
         "Switch off direct routes to see how connections fare without them. The setting applies to new "
         "connections and network tests."},
        {"transportTests.tcp", "Direct TCP"},
        {"transportTests.udp", "Direct UDP"},
        {"transportTests.relay", "The relay always stays available."},
        {"transportTests.reset", "Allow All Routes"},
        {"transportTests.saveFailed", "The setting could not be saved."},
        {"transportTests.busy", "Settings can't change while a network test is running."},
    };
    for (const auto& entry : texts)
        if (entry.key == key) return entry.text;
    return key;
}

QString transportTestSettingsLabel(std::string_view key) {
    auto text = transportTestSettingsText(key);
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

/// A note in `font`, in the secondary style.
VantelyFormText* transportTestSettingsNote(std::string_view key, const QFont& font) {
    auto* note = new VantelyFormText(transportTestSettingsText(key));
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
      directTCP_(new QCheckBox(transportTestSettingsLabel("transportTests.tcp"))),
      directUDP_(new QCheckBox(transportTestSettingsLabel("transportTests.udp"))),
      reset_(new QPushButton(transportTestSettingsLabel("transportTests.reset"))),
      saveFailed_(new VantelyFormText(transportTestSettingsText("transportTests.saveFailed"))),
      busy_(transportTestSettingsNote("transportTests.busy", VantelyTypography::caption())) {
    auto* stack = new QVBoxLayout(controls_);
    stack->setContentsMargins(0, 10, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(transportTestSettingsNote("transportTests.detail", textStyleFont(VantelyTextStyle::callout)));
    stack->addWidget(directTCP_);
    stack->addWidget(directUDP_);
    stack->addWidget(transportTestSettingsNote("transportTests.relay", VantelyTypography::caption()));
    stack->addWidget(reset_, 0, Qt::AlignLeading);
    saveFailed_->setFont(VantelyTypography::caption());
    followForegroundStyle(*saveFailed_, [] { return QColor(Qt::red); });
    stack->addWidget(saveFailed_);
    stack->addWidget(busy_);

    group_ = new DisclosureGroup(transportTestSettingsLabel("transportTests.title"), controls_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group_);
    // The group keeps its natural height (for the width it gets); the rest
    // of a taller view stays empty below it.
    layout->addStretch();

    // Clicks only: the render pass sets the boxes without writing back.
    connect(directTCP_, &QCheckBox::clicked, this, [this] { applyToggles(); });
    connect(directUDP_, &QCheckBox::clicked, this, [this] { applyToggles(); });
    connect(reset_, &QPushButton::clicked, this, [this] {
        model_.resetToDefault();
        render();
    });
    renderTracked(*this, [this] { render(); });
}

void TransportTestSettingsView::setBenchmarkActive(bool active) {
    if (benchmarkActive_ == active) return;
    benchmarkActive_ = active;
    render();
}

void TransportTestSettingsView::applyToggles() {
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
    controls_->setEnabled(!model_.isPreview() && !benchmarkActive_);
}

}  // namespace vantely
