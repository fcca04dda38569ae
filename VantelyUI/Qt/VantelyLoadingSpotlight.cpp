/*
 * Keeps, for each top-level window, a record of the views that are loading and visible. A mark
 * filters its view's show and hide events and, on these or a new flag or radius, works out which
 * registry it belongs in, leaves the old one and publishes to the new one. Readers listen for the
 * change signal, fetch the merged map and resolve each anchor into their own coordinates.
 */
#include "VantelyUI/Qt/VantelyLoadingSpotlight.hpp"

#include <QtCore/QEvent>

#include <cstring>

namespace vantely {
namespace {

bool loadingFocusAnchorsEqual(const VantelyLoadingFocusAnchor& a, const VantelyLoadingFocusAnchor& b) {
    // Radii compare by bits, so a NaN radius is not a change on every update.
    return a.id == b.id && a.bounds.view == b.bounds.view &&
           std::memcmp(&a.cornerRadius, &b.cornerRadius, sizeof(double)) == 0;
}

}  // namespace

QRectF VantelyBoundsAnchor::resolve(const QWidget& reader) const {
    if (view.isNull()) {
        return {};
    }
    // Only the origin is mapped, through global coordinates; the size is taken over unscaled.
    return {reader.mapFromGlobal(view->mapToGlobal(QPointF(0, 0))), QSizeF(view->size())};
}

LoadingFocusRegistry::LoadingFocusRegistry(QWidget& window) : QObject(&window), window_(window) {}

LoadingFocusRegistry& LoadingFocusRegistry::of(QWidget& widget) {
    QWidget& window = *widget.window();
    // Direct children only, so that the registry of a dialog parented to this window isn't
    // mistaken for its own.
    if (auto* registry = window.findChild<LoadingFocusRegistry*>(QString(), Qt::FindDirectChildrenOnly)) {
        return *registry;
    }
    return *new LoadingFocusRegistry(window);
}

std::map<UUID, VantelyLoadingFocusAnchor> LoadingFocusRegistry::value() const {
    std::map<UUID, VantelyLoadingFocusAnchor> merged;
    const auto mergeFrom = [&](const QWidget* widget) {
        if (const auto found = published_.find(widget); found != published_.end()) {
            merged.insert_or_assign(found->second.id, found->second);
        }
    };
    // The search below returns descendants only, so the window itself is merged first.
    mergeFrom(&window_);
    // findChildren walks depth first, each widget before its children.
    for (const QWidget* widget : window_.findChildren<QWidget*>()) {
        mergeFrom(widget);
    }
    return merged;
}

void LoadingFocusRegistry::publish(const QWidget& view, const VantelyLoadingFocusAnchor& anchor) {
    // An existing entry is left untouched by this call, so it can be compared first and an
    // identical record emits nothing.
    const auto [entry, inserted] = published_.try_emplace(&view, anchor);
    if (!inserted) {
        if (loadingFocusAnchorsEqual(entry->second, anchor)) return;
        entry->second = anchor;
    }
    emit changed();
}

void LoadingFocusRegistry::withdraw(const QWidget& view) {
    // Withdrawing a view that has no record stays silent.
    if (published_.erase(&view) > 0) {
        emit changed();
    }
}

VantelyLoadingFocus::VantelyLoadingFocus(QWidget& view) : QObject(&view), view_(view) {
    view.installEventFilter(this);
}

VantelyLoadingFocus::~VantelyLoadingFocus() {
    // The view is being destroyed (this is its child): only its address is used.
    if (registry_) registry_->withdraw(view_);
}

VantelyLoadingFocus& loadingFocus(QWidget& view, bool isLoading, double cornerRadius) {
    auto* focus = view.findChild<VantelyLoadingFocus*>(QString(), Qt::FindDirectChildrenOnly);
    if (focus == nullptr) {
        focus = new VantelyLoadingFocus(view);
    }
    // Both values are set before publishing, so readers never see a new flag with an old radius.
    focus->isLoading_ = isLoading;
    focus->cornerRadius_ = cornerRadius;
    focus->publishCurrent();
    return *focus;
}

bool VantelyLoadingFocus::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &view_ && (event->type() == QEvent::Show || event->type() == QEvent::Hide)) {
        publishCurrent();
    }
    return false;
}

void VantelyLoadingFocus::publishCurrent() {
    // Shown again after a move between windows, the view publishes in its new one.
    LoadingFocusRegistry* target = isLoading_ && view_.isVisible() ? &LoadingFocusRegistry::of(view_) : nullptr;
    // With an unchanged registry the record is updated in place, without a withdrawal that would
    // make it vanish for a moment.
    if (registry_ && registry_ != target) {
        registry_->withdraw(view_);
    }
    registry_ = target;
    if (target != nullptr) {
        target->publish(view_, {id_, {&view_}, cornerRadius_});
    }
}

}  // namespace vantely
