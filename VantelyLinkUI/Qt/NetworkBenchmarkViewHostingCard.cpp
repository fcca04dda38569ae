/*
 * Builds every row of the hosting card once and afterwards only shows, hides and refills them. The
 * constructor makes the hosting, idle and preparing rows, puts them into one card and hands render
 * to renderTracked. The buttons only call the model; the widgets change in render, which reads the
 * model's state.
 */
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewHostingCard.hpp"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <chrono>

#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkCard.hpp"
#include "VantelyLinkUI/Qt/LinkDateText.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/Qt/LinkRowPieces.hpp"
#include "VantelyLinkUI/Qt/NetworkBenchmarkViewParts.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {

NetworkBenchmarkViewHostingCard::NetworkBenchmarkViewHostingCard(NetworkBenchmarkModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    const auto callout = textStyleFont(VantelyTextStyle::callout);

    path_ = new LinkSymbolLabel({}, "arrow.up.arrow.down", callout, primaryForegroundStyle);
    path_->setObjectName("benchmarkHostingPath");
    auto* expires = new QLabel(linkText("benchmark.expires"));
    expires->setFont(callout);
    countdown_ = new LinkDateText({}, LinkDateStyle::timer);
    countdown_->setObjectName("benchmarkCountdown");
    countdown_->setFont(callout);
    expiry_ = makeBenchmarkViewRow({expires, countdown_});
    expiry_->setObjectName("benchmarkExpiry");
    // The button starts without a text because render chooses it: the same button offers the copy
    // and then confirms it.
    copy_ = makeLinkButton({}, LinkButtonStyle::borderedProminent, [this] { model_.copyLink(); });
    copy_->setObjectName("benchmarkCopy");
    auto* stop =
        makeLinkButton(linkText("benchmark.stop"), LinkButtonStyle::destructive, [this] { model_.stopHosting(); });
    stop->setObjectName("benchmarkStop");
    hosting_ = new QWidget;
    hosting_->setObjectName("benchmarkHosting");
    auto* hostingStack = new QVBoxLayout(hosting_);
    hostingStack->setContentsMargins(0, 0, 0, 0);
    hostingStack->setSpacing(LinkCard::spacing);
    hostingStack->addWidget(path_);
    hostingStack->addWidget(expiry_);
    hostingStack->addWidget(makeBenchmarkViewRow({copy_, stop}));

    create_ = makeLinkButton(linkText("benchmark.create"), LinkButtonStyle::borderedProminent,
                             [this] { model_.startHosting(); });
    create_->setObjectName("benchmarkCreate");
    // In a row of its own, so the button keeps its own width.
    idle_ = makeBenchmarkViewRow({create_});

    // Cancelling a host that is still opening is the same model call as stopping one that runs.
    auto* cancel =
        makeLinkButton(linkText("benchmark.cancel"), LinkButtonStyle::bordered, [this] { model_.stopHosting(); });
    cancel->setObjectName("benchmarkCancelHosting");
    preparing_ =
        makeBenchmarkViewRow({new VantelyButtonLoadingIndicator, new QLabel(linkText("benchmark.preparing")), cancel});
    preparing_->setObjectName("benchmarkPreparing");

    auto* detail = makeLinkText(linkText("benchmark.host.detail"), font(), secondaryForegroundStyle);
    card_ = new LinkCard(linkStrings().text("benchmark.host.title"), "network", {detail, hosting_, idle_, preparing_});
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card_);
    // This comes last because render uses the widgets made above, whose member pointers hold no
    // value until then.
    renderTracked(*this, [this] { render(); });
}

void NetworkBenchmarkViewHostingCard::render() {
    // Only one of the three rows shows at a time. Hosting wins over preparing, so with both true
    // only hosting_ is visible, and the idle row needs both to be false.
    const bool hosting = model_.isHosting();
    const bool preparing = model_.isPreparing();
    hosting_->setVisible(hosting);
    idle_->setVisible(!hosting && !preparing);
    create_->setEnabled(!model_.isPreview());
    preparing_->setVisible(!hosting && preparing);

    // The path and the expiry lie inside hosting_, so their own visibility matters only while that
    // row shows. Either may be missing while hosting, and its line is then left out.
    const auto& path = model_.hostingPath();
    path_->setVisible(path.has_value());
    if (path) path_->setText(linkStrings().text(benchmarkViewKey("benchmark.path.", caseName(*path))));
    const auto& expiresAt = model_.hostExpiresAt();
    expiry_->setVisible(expiresAt.has_value());
    // The expiry counts whole seconds from the clock's epoch, so 60 means one minute after it.
    // Without an expiry the countdown keeps its former date in a hidden row.
    if (expiresAt) countdown_->setDate(std::chrono::system_clock::time_point(std::chrono::seconds(*expiresAt)));
    copy_->setText(linkText(model_.copied() ? "benchmark.copied" : "benchmark.copy"));
}

}  // namespace vantely
