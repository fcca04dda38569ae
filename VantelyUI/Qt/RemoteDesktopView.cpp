/*
 * Moves a surface's host widget into and out of this view's layout as the surface changes or the
 * view is shown. Embedding and releasing both ask holdsHost first, and that reads the host's
 * actual parent, so a view whose host was taken by another view leaves it alone.
 */
#include "VantelyUI/Qt/RemoteDesktopView.hpp"

#include <QtGui/QShowEvent>
#include <QtWidgets/QVBoxLayout>

#include <utility>

namespace vantely {

RemoteDesktopView::RemoteDesktopView(std::shared_ptr<RemoteDesktopSurface> surface, QWidget* parent)
    : QWidget(parent), surface_(std::move(surface)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    embedHost();
}

RemoteDesktopView::~RemoteDesktopView() {
    // Our children die with us; the host is the surface's.
    releaseHost();
}

void RemoteDesktopView::setSurface(std::shared_ptr<RemoteDesktopSurface> surface) {
    const bool sameSurface = surface && surface_ && surface->id() == surface_->id();
    if (sameSurface) return;
    // Must come before `surface_` is replaced, because releaseHost finds the old host through it.
    releaseHost();
    surface_ = std::move(surface);
    embedHost();
}

bool RemoteDesktopView::holdsHost() const { return surface_ && surface_->platformView()->parentWidget() == this; }

void RemoteDesktopView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    embedHost();
}

void RemoteDesktopView::embedHost() {
    if (!surface_ || holdsHost()) return;
    QWidget* host = surface_->platformView();
    // Taken from another view showing the same surface, if one holds it.
    if (auto* previous = host->parentWidget(); previous && previous->layout()) previous->layout()->removeWidget(host);
    layout()->addWidget(host);
    host->show();
}

void RemoteDesktopView::releaseHost() {
    if (!holdsHost()) return;
    QWidget* host = surface_->platformView();
    layout()->removeWidget(host);
    host->hide();
    // QWidget's destructor deletes its remaining children, so the host has to be parentless before
    // this view goes.
    host->setParent(nullptr);
}

}  // namespace vantely
