/*
 * Shows the top of the detail column: a title with two optional notices, and a tinted frame around
 * the problem banner. Both widgets build their children once and later change just text and
 * visibility, from callbacks handed to renderTracked that read the model and the view state. A
 * hidden widget gives up its space and its spacing in a Qt box layout, so no gap stays where a
 * notice is absent.
 */
#include "VantelyLinkUI/Qt/LinkRootDetailParts.hpp"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkDestination.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkProblemBanner.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {

LinkRootHeader::LinkRootHeader(LinkApplicationModel& model, LinkRootViewState& state, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      title_(new VantelyFormText({})),
      preview_(new LinkSymbolLabel(linkStrings().text("preview.notice"), "eye",
                                   textStyleFont(VantelyTextStyle::caption), secondaryForegroundStyle)),
      transportTests_(new LinkSymbolLabel(linkStrings().text("transportTests.active"), "slider.horizontal.3",
                                          textStyleFont(VantelyTextStyle::callout), linkAttentionColour)) {
    setObjectName(QStringLiteral("detail.header"));
    title_->setObjectName(QStringLiteral("detail.title"));
    title_->setFont(textStyleFont(VantelyTextStyle::largeTitle, QFont::Bold));
    title_->setAlignment(Qt::AlignLeading | Qt::AlignTop);
    followForegroundStyle(*title_, primaryForegroundStyle);
    preview_->setObjectName(QStringLiteral("preview.notice"));
    transportTests_->setObjectName(QStringLiteral("transportTests.active"));

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, bottomPadding);
    stack->setSpacing(spacing);
    stack->addWidget(title_);
    stack->addWidget(preview_);
    stack->addWidget(transportTests_);
    // The layout has made the notices children of this header by now. That matters because
    // render() may unhide them, and showing a widget without a parent opens it as a window of its
    // own.
    renderTracked(*this, [this] { render(); });
}

void LinkRootHeader::render() {
    title_->setText(linkText(linkDestinationTitleKey(state_.shownDestination())));
    // The two notices depend on separate conditions, so both, either or neither may show.
    preview_->setHidden(!model_.isPreview());
    transportTests_->setHidden(!model_.transportTests().policy().restrictsDirectRoutes());
}

LinkRootBannerFrame::LinkRootBannerFrame(LinkApplicationModel& model, QWidget* parent)
    : QWidget(parent), model_(model), banner_(new LinkProblemBanner(model)) {
    setObjectName(QStringLiteral("problemBanner"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(spacing);
    row->addWidget(banner_, 1, Qt::AlignTop);
    renderTracked(*this, [this] { setHidden(!model_.snapshot().problem); });
}

void LinkRootBannerFrame::paintEvent(QPaintEvent*) {
    // A plain QWidget draws no tint of its own, so it is painted here; the banner is a child,
    // which Qt paints afterwards and so on top.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = linkAttentionColour();
    fill.setAlphaF(static_cast<float>(fillOpacity));
    painter.fillPath(continuousRoundedRect(QRectF(rect()), cornerRadius), fill);
}

}  // namespace vantely
