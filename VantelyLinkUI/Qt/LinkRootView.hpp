#pragma once

#include <QtWidgets/QWidget>

#include <cstdint>
#include <memory>

#include "VantelyLinkCore/TemporaryShareState.hpp"
#include "VantelyLinkUI/LinkRootViewState.hpp"

class QSplitter;

namespace vantely {

class LinkApplicationModel;
class LinkRootConfirmations;
class LinkRootDetail;
class LinkRootSheets;
class LinkRootSidebar;

/// The content of the main window: the sidebar of destinations beside the
/// detail column of the selected one, over the application model, with the
/// sheets and confirmations the cards ask for through the view's state.
///
/// It owns that state for as long as it lives. Each time it is shown it
/// starts the model (which starts only what is missing). When the
/// application becomes active it re-reads persistent access, checks the
/// Screen Sharing server and then re-reads the device group, as one
/// main-actor task; other application states do nothing. A benchmark link
/// loaded after the view was made turns to the settings and opens the
/// network tests; a change of the temporary share closes the QR sheet
/// unless the share still offers the invitation it shows. Never smaller
/// than 850 by 650 points. The model outlives the view.
class LinkRootView final : public QWidget {
public:
    static constexpr int minimumWindowWidth = 850;
    static constexpr int minimumWindowHeight = 650;

    explicit LinkRootView(LinkApplicationModel& model, QWidget* parent = nullptr);
    /// The children read the state: they go first.
    ~LinkRootView() override;

    LinkRootViewState& state() { return state_; }
    LinkRootSidebar& sidebar() const { return *sidebar_; }
    LinkRootDetail& detail() const { return *detail_; }
    QSplitter& splitView() const { return *split_; }
    const LinkRootSheets& sheets() const { return *sheets_; }
    LinkRootConfirmations& confirmations() const { return *confirmations_; }

    QSize minimumSizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    /// Reacts to a loaded benchmark link and to a changed temporary share.
    void followModel();
    void refreshOnActivation();

    LinkApplicationModel& model_;
    LinkRootViewState state_;
    LinkRootSidebar* sidebar_;
    LinkRootDetail* detail_;
    QSplitter* split_;
    std::unique_ptr<LinkRootSheets> sheets_;
    LinkRootConfirmations* confirmations_;
    /// What the reactions last saw, so only changes count.
    std::int64_t seenLinkRevision_;
    TemporaryShareState seenShare_;
};

}  // namespace vantely
