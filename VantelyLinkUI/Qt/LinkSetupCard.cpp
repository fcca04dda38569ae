#include "VantelyLinkUI/Qt/LinkSetupCard.hpp"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <memory>
#include <string_view>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {
namespace {

/// The spinner and "preparing", side by side and centred on each other.
QWidget* setupCardProgressRow() {
    auto* row = new LinkProgressRow("setup.working");
    row->setObjectName(QStringLiteral("setup.progress"));
    row->titleText().setObjectName(QStringLiteral("setup.working"));
    return row;
}

}  // namespace

LinkSetupCard::LinkSetupCard(LinkApplicationModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      detail_(makeLinkSecondaryText("setup.detail", textStyleFont(VantelyTextStyle::body))),
      failed_(makeLinkSecondaryText("setup.failed", textStyleFont(VantelyTextStyle::callout))),
      progress_(setupCardProgressRow()) {
    retry_ = makeLinkButton(linkText("setup.retry"), LinkButtonStyle::borderedProminent, [this] {
        startOnMainActor([model = model_.shared_from_this()] { return model->prepareMac(); });
    });
    retry_->setObjectName(QStringLiteral("setup.retry"));
    card_ = new LinkCard(linkStrings().text("setup.title"), "sparkles", {detail_, failed_, retry_, progress_});
    // The card's rows span its width; the button keeps its own.
    card_->layout()->setAlignment(retry_, Qt::AlignLeading);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(card_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    renderTracked(*this, [this] { refresh(); });
}

void LinkSetupCard::refresh() {
    // The card stands for setup under way: only a missing identity or a
    // group that could not be prepared counts as failed.
    const bool failed = model_.snapshot().problem == LinkProblem::identityUnavailable || model_.isOffline();
    failed_->setVisible(failed);
    retry_->setVisible(failed);
    retry_->setEnabled(!model_.isPreparingMac() && !model_.isPreview());
    progress_->setVisible(!failed);
}

}  // namespace vantely
