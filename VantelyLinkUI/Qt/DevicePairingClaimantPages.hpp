#pragma once

#include <QtWidgets/QWidget>

#include "VantelyLinkUI/DevicePairingPhase.hpp"
#include "VantelyLinkUI/Qt/DevicePairingPageParts.hpp"

class QLabel;
class QPushButton;

namespace vantely {

class DevicePairingModel;
class VantelyFormText;

// The pages of the claimant's steps, and the failure page both roles share.
// Each is built once and set from the model at every pass of the sheet.

/// The attempt ended: what went wrong and the way to start again.
class DevicePairingFailedPage final : public QWidget {
public:
    explicit DevicePairingFailedPage(const DevicePairingSheetActions& actions);

    void render(const DevicePairingModel& model, const DevicePairingPhase::Failed& failed);

    VantelyFormText& title() const { return *title_; }
    VantelyFormText& detail() const { return *detail_; }
    QPushButton& retryButton() const { return *retry_; }

private:
    VantelyFormText* title_;
    VantelyFormText* detail_;
    QPushButton* retry_;
};

/// The claimant is to paste a join link; a pasted text that is none says so.
class DevicePairingJoinInputPage final : public QWidget {
public:
    explicit DevicePairingJoinInputPage(const DevicePairingSheetActions& actions);

    void render(const DevicePairingModel& model);

    QPushButton& pasteButton() const { return *paste_; }
    VantelyFormText& invalidNote() const { return *invalid_; }

private:
    QPushButton* paste_;
    VantelyFormText* invalid_;
};

/// A join link is staged: whose invitation it is, and the join button.
class DevicePairingJoinReadyPage final : public QWidget {
public:
    explicit DevicePairingJoinReadyPage(const DevicePairingSheetActions& actions);

    void render(const DevicePairingModel& model, const DevicePairingPhase::JoinReady& ready);

    VantelyFormText& hostName() const { return *hostName_; }
    VantelyFormText& replaceNote() const { return *replace_; }
    QPushButton& joinButton() const { return *join_; }

private:
    VantelyFormText* hostName_;
    VantelyFormText* replace_;
    QPushButton* join_;
};

/// The claim was sent: the code the owner compares, while the owner decides.
class DevicePairingJoinWaitingPage final : public QWidget {
public:
    DevicePairingJoinWaitingPage();

    void render(const DevicePairingPhase::JoinWaiting& waiting);

    QLabel& code() const { return *code_; }

private:
    QLabel* code_;
};

}  // namespace vantely
