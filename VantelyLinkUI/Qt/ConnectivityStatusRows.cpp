/*
 * Keeps a column of connectivity rows and notes in step with one optional snapshot. Each new
 * snapshot goes through render(), which asks ConnectivityPresentation what to show, fetches or
 * creates the matching widgets and updates the row values. The column is rebuilt only if the list
 * of widgets or its order differs from the last one. Widgets are cached by name or key and remain
 * children of this widget, so leaving the column hides them but does not destroy them.
 */
#include "VantelyLinkUI/Qt/ConnectivityStatusRows.hpp"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <span>
#include <utility>

#include "VantelyLinkUI/ConnectivityPresentation.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/ConnectivityStatusRow.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

QString connectivityRowsValue(const ConnectivityText& text) {
    return QString::fromStdString(text.composed([](std::string_view key, std::optional<std::int64_t> count) {
        // Text without a count is looked up as it is; a count such as 3 becomes the single format
        // argument. The span points at the local variable, so it is valid for this call only.
        if (!count) return linkStrings().text(key);
        const LinkTextArgument argument = *count;
        return linkStrings().format(key, std::span(&argument, 1));
    }));
}

QString connectivityRowsName(std::string_view key) {
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

ConnectivityStatusRows::ConnectivityStatusRows(std::function<void()> openSettings, QWidget* parent)
    : QWidget(parent), openSettings_(std::move(openSettings)), stack_(new QVBoxLayout(this)) {
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(spacing);
    setFont(textStyleFont(VantelyTextStyle::callout));
    // Needed for the initial state: snapshot_ starts empty, so setSnapshot(std::nullopt) would
    // return early and leave the column blank.
    render();
}

void ConnectivityStatusRows::setSnapshot(std::optional<LinkConnectivitySnapshot> snapshot) {
    if (snapshot_ == snapshot) return;
    snapshot_ = std::move(snapshot);
    render();
}

ConnectivityStatusRow& ConnectivityStatusRows::row(std::string_view name, std::string_view symbol) {
    // The map key is the bare name, while the text key and object name carry the prefix: "relay"
    // would be stored as "relay" but named "connectivity.relay".
    const auto found = rows_.find(name);
    if (found != rows_.end()) return *found->second;
    const auto key = "connectivity." + std::string(name);
    auto* made = new ConnectivityStatusRow(linkStrings().text(key), std::string(symbol), this);
    made->setObjectName(QString::fromStdString(key));
    rows_.emplace(std::string(name), made);
    return *made;
}

QWidget& ConnectivityStatusRows::note(std::string_view key, std::optional<std::string_view> symbol) {
    const auto found = notes_.find(key);
    // A cached note keeps its first form, so the symbol matters only on the first call for a key.
    if (found != notes_.end()) return *found->second;
    const auto text = linkStrings().text(key);
    QWidget* made = nullptr;
    if (symbol) {
        made = new LinkSymbolLabel(text, std::string(*symbol), VantelyTypography::caption(), secondaryForegroundStyle,
                                   this);
    } else {
        auto* plain = new VantelyFormText(text, this);
        plain->setFont(VantelyTypography::caption());
        followForegroundStyle(*plain, secondaryForegroundStyle);
        made = plain;
    }
    made->setObjectName(connectivityRowsName(key));
    notes_.emplace(std::string(key), made);
    return *made;
}

QPushButton& ConnectivityStatusRows::settingsButton(std::string_view key) {
    // There is one button at most; its text and name come from the key of the first call.
    if (settingsButton_ != nullptr) return *settingsButton_;
    settingsButton_ = makeLinkButton(
        linkText(key), LinkButtonStyle::plain,
        [this] {
            // Calling an empty std::function throws, so without a callback a click does nothing.
            if (openSettings_) openSettings_();
        },
        this);
    settingsButton_->setObjectName(connectivityRowsName(key));
    followForegroundStyle(*settingsButton_, [] { return VantelyTheme::accent(); });
    return *settingsButton_;
}

void ConnectivityStatusRows::render() {
    const ConnectivityPresentation presentation(snapshot_);
    std::vector<QWidget*> shown;
    for (const auto& made : presentation.rows()) {
        auto& widget = row(made.name, made.symbolName);
        // Values are set before the early return below, so a changed value appears even when the
        // same widgets stay in place.
        widget.setValue(connectivityRowsValue(made.value), made.isActive);
        shown.push_back(&widget);
    }
    for (const auto& made : presentation.notes()) {
        shown.push_back(&note(made.textKey, made.symbolName));
        if (made.settingsButtonKey) shown.push_back(&settingsButton(*made.settingsButtonKey));
    }
    // The widgets stay; the column is laid out again only when what it
    // shows changes.
    if (shown == shown_) return;
    // Emptying the layout deletes only its items, which takeAt hands over to the caller; the
    // widgets belong to their parent and can be added again.
    shown_ = shown;
    while (auto* item = stack_->takeAt(0)) delete item;
    // The leading alignment keeps the button at its own width, while rows and notes fill the
    // column.
    for (auto* widget : shown)
        stack_->addWidget(widget, 0, widget == settingsButton_ ? Qt::AlignLeading : Qt::Alignment());
    // Goes through all children, not just the shown ones, so that widgets left over from earlier
    // snapshots are hidden. The cast skips the layout, which is a child too.
    for (auto* made : children())
        if (auto* widget = qobject_cast<QWidget*>(made))
            widget->setVisible(std::find(shown.begin(), shown.end(), widget) != shown.end());
}

}  // namespace vantely
