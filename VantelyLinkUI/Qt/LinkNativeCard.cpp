/*
 * Reports how ready this computer's own screen sharing is, and offers a new check and the sharing
 * settings. The constructor builds all rows once; refresh() then reads the model's readiness
 * inside a tracked callback and sets the detail text and which rows are visible or enabled. The
 * buttons only call the model, and their outcome comes back through that same tracked reading.
 */
#include "VantelyLinkUI/Qt/LinkNativeCard.hpp"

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
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// The words for a server that is neither unverified nor missing.
std::string_view nativeCardStatusKey(const NativeSharingReadiness& readiness) {
    // A verified listener wins over whatever the service status says; any status left after the
    // unchecked one reads as detected.
    if (readiness.isVerifiedListener()) return "native.ready";
    if (readiness.service == NativeScreenSharingStatus::unchecked) return "native.unchecked";
    return "native.detected";
}

/// Unverified comes first: a server that answered but failed the checks
/// is reported as such even where no listener was detected.
std::string_view nativeCardDetailKey(const NativeSharingReadiness& readiness) {
    if (readiness.isUnverified()) return "native.unverified";
    if (readiness.service == NativeScreenSharingStatus::notDetected) return "native.setup.instructions";
    return nativeCardStatusKey(readiness);
}

/// A secondary text named `name` in `font`.
VantelyFormText* nativeCardText(const char* name, std::string_view text, const QFont& font) {
    // A string_view need not end in a null character, so its length is passed along. The default
    // empty view gives an empty text.
    auto* label = makeLinkText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), font,
                               secondaryForegroundStyle);
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

}  // namespace

LinkNativeCard::LinkNativeCard(LinkApplicationModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      // Worded by each refresh.
      detail_(nativeCardText("native.detail", {}, textStyleFont(VantelyTextStyle::body))),
      autoCheck_(
          nativeCardText("native.autoCheck", linkStrings().text("native.autoCheck"), VantelyTypography::caption())) {
    retry_ = makeLinkButton(linkText("native.retry"), LinkButtonStyle::bordered, [this] {
        // The check runs as a task that may still be going when the card is destroyed, so it
        // shares ownership of the model and does not capture the card. This needs a model that is
        // held by a shared_ptr.
        startOnMainActor([model = model_.shared_from_this()] { return model->checkNativeService(); });
    });
    retry_->setObjectName(QStringLiteral("native.retry"));
    settings_ = makeLinkButton(linkText("native.settings"), LinkButtonStyle::bordered,
                               [this] { model_.openSharingSettings(); });
    settings_->setObjectName(QStringLiteral("native.settings"));
    // The order of this list is the order of the rows in the card.
    card_ = new LinkCard(linkStrings().text("native.title"), "display", {detail_, retry_, settings_, autoCheck_});
    // The card's rows span its width; the buttons keep their own.
    for (auto* button : {retry_, settings_}) card_->layout()->setAlignment(button, Qt::AlignLeading);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(card_);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Comes last because refresh() writes to every widget made above.
    renderTracked(*this, [this] { refresh(); });
}

void LinkNativeCard::refresh() {
    const auto& readiness = model_.nativeReadiness();
    const bool preview = model_.isPreview();
    detail_->setText(linkText(nativeCardDetailKey(readiness)));
    // Retrying is offered only for a server that failed the checks. In a preview the button can be
    // visible, but it stays disabled.
    retry_->setVisible(readiness.isUnverified());
    // Disabled while a check is running, so that a second click cannot start another one alongside
    // it.
    retry_->setEnabled(!model_.isCheckingNativeService() && !preview);
    settings_->setEnabled(!preview);
    // The note about automatic checking stays until a listener is verified, so it can appear
    // together with the retry button or with the setup instructions.
    autoCheck_->setVisible(!readiness.isVerifiedListener());
}

}  // namespace vantely
