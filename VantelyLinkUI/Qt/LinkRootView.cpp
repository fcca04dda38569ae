/*
 * Assembles the main window's content around one view state that the sidebar, detail column,
 * sheets and confirmations share by reference. Changes in the model come in through followModel(),
 * which compares each value with the last one seen and passes on changes alone. Being shown starts
 * the model, and a return to the application starts a refresh task that holds the model itself
 * rather than the view. The state must be built before the children that refer to it and destroyed
 * after them.
 */
#include "VantelyLinkUI/Qt/LinkRootView.hpp"

#include <QtGui/QGuiApplication>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QSplitter>

#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkRootConfirmations.hpp"
#include "VantelyLinkUI/Qt/LinkRootDetail.hpp"
#include "VantelyLinkUI/Qt/LinkRootSheets.hpp"
#include "VantelyLinkUI/Qt/LinkRootSidebar.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

// Takes the shared pointer by value, so the coroutine frame keeps the model alive while it is
// suspended.
runtime::asio::awaitable<void> linkRootInspectPersistentAccess(std::shared_ptr<LinkApplicationModel> model) {
    co_await model->persistentAccess().inspect();
}

/// Back in the application: persistent access is re-read beside the
/// Screen Sharing check and the group refresh that follows it.
runtime::asio::awaitable<void> linkRootRefresh(std::shared_ptr<LinkApplicationModel> model) {
    auto inspection = runtime::spawn(runtime::MainActor::executor(), linkRootInspectPersistentAccess(model));
    auto checking = model->checkNativeService();
    co_await std::move(checking);
    auto refreshing = model->pairing().refreshGroup();
    co_await std::move(refreshing);
    // Joined last, so the task does not complete normally before the inspection started at the top
    // has finished.
    auto inspected = inspection.join();
    co_await std::move(inspected);
}

}  // namespace

LinkRootView::LinkRootView(LinkApplicationModel& model, QWidget* parent)
    : QWidget(parent),
      model_(model),
      sidebar_(new LinkRootSidebar(model, state_)),
      detail_(new LinkRootDetail(model, state_)),
      split_(new QSplitter(Qt::Horizontal)),
      sheets_(std::make_unique<LinkRootSheets>(model, state_, *this)),
      confirmations_(new LinkRootConfirmations(model, state_, *this)),
      seenLinkRevision_(model.benchmark().linkRevision()),
      seenShare_(model.snapshot().temporaryShare) {
    setObjectName(QStringLiteral("rootView"));
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    auto tinted = palette();
    tinted.setColor(QPalette::Highlight, VantelyTheme::accent());
    setPalette(tinted);

    split_->setObjectName(QStringLiteral("splitView"));
    split_->setChildrenCollapsible(false);
    split_->addWidget(sidebar_);
    split_->addWidget(detail_);
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    auto* frame = new QHBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->addWidget(split_);

    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState applicationState) {
        if (applicationState == Qt::ApplicationActive) refreshOnActivation();
    });
    renderTracked(*this, [this] { followModel(); });
}

LinkRootView::~LinkRootView() {
    // Works on a copy, as each deleted child removes itself from the parent's own list. Left to
    // the QWidget destructor, the children would go after state_ while still referring to it.
    const auto children = this->children();
    qDeleteAll(children);
}

QSize LinkRootView::minimumSizeHint() const { return {minimumWindowWidth, minimumWindowHeight}; }

void LinkRootView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_.start();
}

void LinkRootView::followModel() {
    if (const auto revision = model_.benchmark().linkRevision(); revision != seenLinkRevision_) {
        // Stored before the call, so a further run with the same revision does nothing: with 3
        // seen and 4 loaded it calls once, and then 4 equals 4.
        seenLinkRevision_ = revision;
        state_.benchmarkLinkLoaded();
    }
    if (const auto& share = model_.snapshot().temporaryShare; share != seenShare_) {
        seenShare_ = share;
        state_.reconcileQRPresentation(share);
    }
}

void LinkRootView::refreshOnActivation() {
    // The task gets a shared pointer of its own and so can outlast the view. This needs a model
    // that is already owned by a shared pointer.
    startOnMainActor([model = model_.shared_from_this()] { return linkRootRefresh(model); });
}

}  // namespace vantely
