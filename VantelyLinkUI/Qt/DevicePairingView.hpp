#pragma once

#include <QtWidgets/QDialog>

namespace vantely {

class DevicePairingModel;
class DevicePairingSheetContent;
class LinkApplicationModel;

/// The pairing sheet over the main window: a window-modal dialog 480 points
/// wide, as tall as its phase's content needs, that grows and shrinks with
/// it (DevicePairingSheetContent says what it shows and does). Placed while
/// a phase was short, it moves up as it grows, so its bottom stays on the
/// screen.
///
/// It follows the pairing model's `isPresented`: it opens while that is set
/// and closes once it is cleared; closing it in any way (its close button,
/// the success screen's button, Escape, the window manager) clears it, and
/// the pairing attempt is then cancelled. The success screen's button is
/// the default, so Return presses it there; no other button takes Return.
/// The models outlive the sheet; `application` may be null.
class DevicePairingView final : public QDialog {
public:
    DevicePairingView(DevicePairingModel& model, LinkApplicationModel* application, QWidget* parent = nullptr);
    DevicePairingView(DevicePairingModel& model, LinkApplicationModel& application, QWidget* parent = nullptr);

    DevicePairingSheetContent& content() const { return *content_; }

    /// Clears `isPresented`; the sheet closes.
    void done(int result) override;

protected:
    bool event(QEvent* event) override;

private:
    void render();
    /// Makes the sheet exactly as tall as its content is at its width.
    void fitHeight();
    /// Moves a shown sheet up as far as its frame runs past the bottom of
    /// its screen's available area, never above its top.
    void keepOnScreen();

    DevicePairingModel& model_;
    DevicePairingSheetContent* content_;
};

}  // namespace vantely
