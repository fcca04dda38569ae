#pragma once

#include <QtWidgets/QDialog>

#include <memory>

#include "Platform/Core/RasterImage.hpp"

class QPushButton;

namespace vantely {

class LinkQRCodeImage;
class LinkRootViewState;
class VantelyFormText;

/// The invitation's QR code over the main window: a window-modal sheet 390
/// points wide with a title, the code, an explanation and a Done button
/// (the default, so Return closes it). It follows the root view's
/// `qrPresentation`: it opens while that holds a code, shows a newer code
/// in place, and closes once it is cleared; closing it in any way (Done,
/// Escape, the window manager) clears it. `state` outlives the sheet.
class LinkQRSheet final : public QDialog {
public:
    static constexpr int sheetWidth = 390;
    static constexpr int spacing = 20;
    static constexpr int padding = 30;

    explicit LinkQRSheet(LinkRootViewState& state, QWidget* parent = nullptr);

    VantelyFormText& title() const { return *title_; }
    LinkQRCodeImage& code() const { return *code_; }
    VantelyFormText& detail() const { return *detail_; }
    QPushButton& doneButton() const { return *done_; }

private:
    void render();

    LinkRootViewState& state_;
    VantelyFormText* title_;
    LinkQRCodeImage* code_;
    VantelyFormText* detail_;
    QPushButton* done_;
    /// The code shown, so an unchanged one is not converted again.
    std::shared_ptr<const RasterImage> shownImage_;
};

}  // namespace vantely
