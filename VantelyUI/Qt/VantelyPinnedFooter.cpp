/*
 * Draws the fade behind a pinned bar in a separate widget and keeps that widget lined up with the
 * bar. The bar's own events and those filtered from its parent and window both lead to
 * placeBackdrop, which works out host, geometry, stacking and visibility afresh each time. It also
 * calls watch, so the filters follow the bar when it changes parent or window. The content itself
 * is arranged by VantelyPinnedFooterLayout.
 */
#include "VantelyUI/Qt/VantelyPinnedFooter.hpp"

#include <QtCore/QEvent>
#include <QtGui/QLinearGradient>
#include <QtGui/QPainter>

#include <algorithm>
#include <initializer_list>

#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelyPinnedFooterLayout.hpp"

namespace vantely {
namespace {

// Scales the palette colour's own alpha instead of replacing it, so an opacity of 1 gives the
// window colour exactly as the palette has it.
QColor pinnedFooterWindowColour(float opacity) {
    auto colour = VantelyTheme::windowBackground();
    colour.setAlphaF(colour.alphaF() * opacity);
    return colour;
}

class VantelyPinnedFooterBackdrop final : public QWidget {
public:
    explicit VantelyPinnedFooterBackdrop(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hideFromAccessibility(*this);
        // Passing the backdrop as context ends the connection when it is destroyed; a repaint is
        // enough, as paintEvent reads the setting anew.
        connect(&InterfaceEnvironment::shared(), &InterfaceEnvironment::reduceTransparencyChanged, this,
                [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QRectF area(rect());
        if (InterfaceEnvironment::shared().reduceTransparency()) {
            painter.fillRect(area, pinnedFooterWindowColour(1));
            return;
        }
        // The desktop has no material: the window colour stands in for it,
        // faded in over the upper half as the material's mask would.
        QLinearGradient material(area.topLeft(), area.bottomLeft());
        material.setColorAt(0, pinnedFooterWindowColour(0));
        material.setColorAt(0.5, pinnedFooterWindowColour(VantelyPinnedFooter::materialOpacity));
        material.setColorAt(1, pinnedFooterWindowColour(VantelyPinnedFooter::materialOpacity));
        painter.fillRect(area, material);
        QLinearGradient overlay(area.topLeft(), area.bottomLeft());
        overlay.setColorAt(0, pinnedFooterWindowColour(0));
        overlay.setColorAt(1, pinnedFooterWindowColour(1));
        // The two layers add up: with an opaque window colour, half-way down the material covers
        // 0.8 and the overlay 0.5, which lets 0.2 * 0.5 = 0.1 of what lies behind show through.
        painter.fillRect(area, overlay);
    }
};

}  // namespace

VantelyPinnedFooter::VantelyPinnedFooter(QWidget* content, double maximumContentWidth, QWidget* parent)
    : QWidget(parent),
      layout_(new VantelyPinnedFooterLayout(maximumContentWidth, this)),
      content_(content),
      backdrop_(new VantelyPinnedFooterBackdrop(this)) {
    if (content_ != nullptr) {
        layout_->addWidget(content_);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    placeBackdrop();
}

// The pointer is already null if a shared parent destroyed the backdrop first, and deleting null
// does nothing.
VantelyPinnedFooter::~VantelyPinnedFooter() {
    // The backdrop lives among the bar's siblings, so it does not go with the bar by itself.
    delete backdrop_.data();
}

double VantelyPinnedFooter::maximumContentWidth() const { return layout_->maximumBandWidth(); }

QRect VantelyPinnedFooter::bandGeometry() const { return layout_->band(); }

bool VantelyPinnedFooter::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ParentChange:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::ZOrderChange:
        placeBackdrop();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

// Only observes: the watched widget still gets its event. A window can grow without the bar
// moving, and the backdrop's bottom edge must follow it.
bool VantelyPinnedFooter::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == watchedParent_ || watched == watchedWindow_) &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        placeBackdrop();
    }
    return QWidget::eventFilter(watched, event);
}

void VantelyPinnedFooter::placeBackdrop() {
    if (backdrop_ == nullptr) {
        return;
    }
    // A bar that is a window has no siblings to stack among, so it hosts the backdrop itself.
    QWidget* host = isWindow() ? this : parentWidget();
    watch(host == this ? nullptr : host, window());
    if (backdrop_->parentWidget() != host) {
        // Changing the parent hides a widget, so the setVisible call at the end is needed to bring
        // it back; stackUnder also needs both widgets under one parent.
        backdrop_->setParent(host);
    }
    if (host == this) {
        backdrop_->setGeometry(rect());
        backdrop_->lower();
    } else {
        const QRect bar = geometry();
        const int windowBottom = host->mapFrom(window(), QPoint(0, window()->height())).y();
        const int top = bar.top() - backdropExtension;
        // With the bar at 500, 60 high, and the window ending at 600, the backdrop runs from 460
        // to 600. If the window ends above the bar's lower edge, the bar is still covered in full.
        const int bottom = std::max(bar.top() + bar.height(), windowBottom);
        backdrop_->setGeometry(bar.x(), top, bar.width(), bottom - top);
        backdrop_->stackUnder(this);
    }
    // Asks isHidden, not isVisible, which is also false while a parent is not yet shown; the
    // backdrop then appears together with the bar.
    backdrop_->setVisible(!isHidden());
}

// Runs on every placement, so an unchanged pair returns early. If parent and window are the same
// widget, Qt keeps a single installation of the filter.
void VantelyPinnedFooter::watch(QWidget* parent, QWidget* window) {
    if (parent == watchedParent_ && window == watchedWindow_) {
        return;
    }
    for (auto* watched : {watchedParent_.data(), watchedWindow_.data()}) {
        if (watched != nullptr) {
            watched->removeEventFilter(this);
        }
    }
    watchedParent_ = parent;
    watchedWindow_ = window;
    for (auto* watched : {parent, window}) {
        if (watched != nullptr && watched != this) {
            watched->installEventFilter(this);
        }
    }
}

}  // namespace vantely
