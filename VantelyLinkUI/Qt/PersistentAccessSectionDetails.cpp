/*
 * Builds the closed details group below the section: a line for the login item's state, the
 * connectivity rows and two buttons. The constructor nests them in a content widget inside a
 * disclosure group and keeps the button indices. render() then copies the model's state into them;
 * it does not observe the model, so its caller has to run it again after a change. The login-items
 * button calls the model directly, while refresh starts an inspection as a main-actor task.
 */
#include "VantelyLinkUI/Qt/PersistentAccessSectionDetails.hpp"

#include <QtGui/QFontInfo>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <string>
#include <utility>

#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRows.hpp"
#include "VantelyLinkUI/Qt/DisclosureGroup.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/PersistentAccessSectionButtons.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {
namespace {

/// A label before its value, both in the callout font and the secondary colour.
QWidget* persistentAccessLabelledValue(const QString& label, QLabel* value) {
    // The caller keeps its pointer to `value` to change the text later; the returned line owns the
    // label once the layout has it.
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(label);
    for (auto* text : {title, value}) {
        // Plain text keeps a string that looks like markup from being interpreted as rich text.
        text->setTextFormat(Qt::PlainText);
        text->setFont(textStyleFont(VantelyTextStyle::callout));
        followForegroundStyle(*text, secondaryForegroundStyle);
    }
    row->addWidget(title);
    // The stretch takes up the spare width, so the label stays at the leading edge and the value
    // at the trailing one.
    row->addStretch(1);
    row->addWidget(value);
    return line;
}

}  // namespace

PersistentAccessSectionDetails::PersistentAccessSectionDetails(PersistentAccessModel& model,
                                                               std::function<void()> openNetworkSettings,
                                                               QWidget* parent)
    : QWidget(parent),
      model_(model),
      backgroundValue_(new QLabel),
      rows_(new ConnectivityStatusRows(std::move(openNetworkSettings))),
      buttons_(new PersistentAccessButtonRow(-1)) {
    // The line is built here and not in the initialiser list, as it wraps backgroundValue_, which
    // has to exist first.
    background_ = persistentAccessLabelledValue(linkText("worker.background"), backgroundValue_);
    background_->setObjectName("persistentAccessBackgroundLine");
    backgroundValue_->setObjectName("persistentAccessBackgroundValue");
    rows_->setObjectName("persistentAccessConnectivityRows");

    settingsIndex_ = buttons_->addButton([this] {
        auto* button = makeLinkButton(linkText("worker.settings"), LinkButtonStyle::bordered,
                                      [this] { model_.openLoginItems(); });
        button->setObjectName("persistentAccessDetailsSettingsButton");
        return button;
    });
    refreshIndex_ = buttons_->addButton([this] {
        // The handler holds the model by shared pointer and passes it on to the task, so a running
        // inspection keeps the model alive without needing this widget.
        auto* button = makeLinkButton(linkText("worker.refresh"), LinkButtonStyle::bordered,
                                      [model = model_.shared_from_this()] {
                                          startOnMainActor([model] { return model->inspect(); });
                                      });
        button->setObjectName("persistentAccessRefreshButton");
        // QFontInfo reports the size of the font actually used. The font's own point size would be
        // -1 if it had been set in pixels.
        button->setIcon(linkSymbolIcon("arrow.clockwise", QFontInfo(button->font()).pointSizeF()));
        return button;
    });

    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    // The margin at the top separates the content from the group's title.
    stack->setContentsMargins(0, 10, 0, 0);
    stack->setSpacing(12);
    stack->addWidget(background_);
    stack->addWidget(rows_);
    stack->addWidget(buttons_);

    group_ = new DisclosureGroup(linkText("worker.details"), content);
    group_->setObjectName("persistentAccessDetails");
    group_->titleButton().setFont(textStyleFont(VantelyTextStyle::callout));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(group_);
}

QPushButton& PersistentAccessSectionDetails::settingsButton() const { return buttons_->button(settingsIndex_); }

QPushButton& PersistentAccessSectionDetails::refreshButton() const { return buttons_->button(refreshIndex_); }

void PersistentAccessSectionDetails::render() {
    const auto& state = model_.state();
    // Until a service report exists the line is hidden as a whole, so no label stands there
    // without a value.
    background_->setVisible(state.service.has_value());
    // The text key is put together from a fixed prefix and the case name, so a new case of
    // backgroundItem needs a text under "worker.background." as well.
    if (state.service)
        backgroundValue_->setText(
            linkText("worker.background." + std::string(caseName(state.service->backgroundItem))));
    // This is passed on in each pass, whatever the service state, so the rows follow the model's
    // current network report.
    rows_->setSnapshot(model_.network());
    const bool hasControls = model_.hasControls();
    // The recovery row carries the login-items button while it shows.
    const bool settingsShown = !model_.showsRecovery();
    buttons_->update(settingsIndex_, [&](QPushButton& button) {
        button.setVisible(settingsShown);
        button.setEnabled(hasControls);
    });
    // Refreshing needs the controls and no operation under way, so an inspection is not started
    // from here in the middle of enabling or pausing. The login-items button depends on the
    // controls alone.
    const bool refreshes = hasControls && !state.operation;
    buttons_->update(refreshIndex_, [&](QPushButton& button) { button.setEnabled(refreshes); });
}

}  // namespace vantely
