#pragma once

#include <QtWidgets/QWidget>

#include <optional>
#include <vector>

#include "Platform/Core/UUID.hpp"

class QPushButton;

namespace vantely {

class ConnectivityStatusRows;
class DisclosureGroup;
class LinkApplicationModel;
class LinkCard;
class LinkRootViewState;
class LinkSymbolLabel;
class LinkTemporaryExpiryLine;
class LinkProgressRow;
class VantelyFormText;

/// The rows of the temporary sharing card, following the model's share:
/// while one runs, its progress, the invitation's expiry with the copy, QR
/// and stop controls, or the session's expiry; while none runs, what
/// temporary sharing is and what this computer's Screen Sharing server
/// still needs before guests can join, with the step that starts a share
/// or fixes the server. The connection details follow while a share runs
/// and while the last one's cleanup is unconfirmed.
///
/// Rows are spaced as the card spaces its own. Every control starts its
/// model operation as a task and returns; in a preview model they are all
/// disabled. The QR button hands the code it gets to the root view's state,
/// which keeps it only while that invitation is still offered. The model
/// and the state outlive the rows.
class LinkTemporaryContent final : public QWidget {
public:
    LinkTemporaryContent(LinkApplicationModel& model, LinkRootViewState& rootState, QWidget* parent = nullptr);

private:
    void render();
    std::vector<QWidget*> shareRows();
    std::vector<QWidget*> guestRows();
    void copyInvitation();
    void showQRCode();

    LinkApplicationModel& model_;
    LinkRootViewState& rootState_;
    /// The invitation the controls act on, as last shown.
    std::optional<UUID> shownInvitation_;

    LinkProgressRow* preparing_;
    LinkProgressRow* connecting_;
    LinkSymbolLabel* waiting_;
    LinkSymbolLabel* consent_;
    LinkSymbolLabel* connected_;
    LinkTemporaryExpiryLine* invitationExpiry_;
    LinkTemporaryExpiryLine* sessionExpiry_;
    QWidget* invitationActions_;
    QPushButton* copy_;
    QPushButton* qr_;
    QPushButton* invitationStop_;
    QPushButton* stop_;
    VantelyFormText* detail_;
    LinkProgressRow* checking_;
    QPushButton* start_;
    VantelyFormText* guestNote_;
    QPushButton* setup_;
    VantelyFormText* autoCheck_;
    QPushButton* retry_;
    ConnectivityStatusRows* networkRows_;
    DisclosureGroup* networkDetails_;
    /// Every row above, in the column's order.
    std::vector<QWidget*> rows_;
};

/// The temporary sharing card: its title and symbol over the rows above.
LinkCard* makeLinkTemporaryCard(LinkApplicationModel& model, LinkRootViewState& rootState, QWidget* parent = nullptr);

}  // namespace vantely
