/*
 * Builds the scrolling detail column and keeps its cleanup note and accessible name current. The
 * header, banner and cards are separate widgets that take the model and follow it on their own, so
 * render() touches just what belongs to the column itself. The constructor nests the column in a
 * page that insets it and caps its width, and the page is fully laid out before it goes into the
 * scroll area.
 */
#include "VantelyLinkUI/Qt/LinkRootDetail.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkCore/LinkCleanupState.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkDestination.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkRootDestinationContent.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetailParts.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {

LinkRootDetail::LinkRootDetail(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent)
    : QScrollArea(parent),
      model_(model),
      state_(state),
      column_(new QWidget),
      header_(new LinkRootHeader(model, state)),
      banner_(new LinkRootBannerFrame(model)),
      content_(new LinkRootDestinationContent(model, state)),
      cleanup_(
          new LinkSymbolLabel("", "info.circle", textStyleFont(VantelyTextStyle::caption), secondaryForegroundStyle)) {
    setObjectName(QStringLiteral("detail"));
    column_->setObjectName(QStringLiteral("detail.column"));
    column_->setMaximumWidth(maximumColumnWidth);
    cleanup_->setObjectName(QStringLiteral("cleanup.notice"));

    auto* stack = new QVBoxLayout(column_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(spacing);
    stack->addWidget(header_);
    stack->addWidget(banner_);
    stack->addWidget(content_);
    stack->addWidget(cleanup_);

    // On a wide window the column keeps to the top leading corner; the
    // spacers take what it leaves.
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("detail.page"));
    auto* across = new QHBoxLayout;
    across->setContentsMargins(0, 0, 0, 0);
    // With a padding of 30, a viewport 900 wide leaves 840 for this row: the column stops at its
    // maximum of 760 and the spacer gets 80. In a viewport 600 wide the column takes all 540.
    across->addWidget(column_, 1);
    across->addStretch(0);
    auto* down = new QVBoxLayout(page);
    down->setContentsMargins(padding, padding, padding, padding);
    down->addLayout(across);
    down->addStretch(1);

    setWidget(page);
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    // Has to follow setWidget(), which turns this property on; otherwise the page would paint its
    // own ground over the viewport's.
    page->setAutoFillBackground(false);
    renderTracked(*this, [this] { render(); });
}

void LinkRootDetail::render() {
    setAccessibleName(linkText(linkDestinationTitleKey(state_.shownDestination())));
    const auto cleanup = model_.snapshot().cleanup;
    cleanup_->setHidden(cleanup == LinkCleanupState::complete);
    // A complete cleanup also lands on the uncertain text here, but the label is hidden by then,
    // so it is not seen.
    cleanup_->setText(
        linkStrings().text(cleanup == LinkCleanupState::pending ? "cleanup.pending" : "cleanup.uncertain"));
}

}  // namespace vantely
