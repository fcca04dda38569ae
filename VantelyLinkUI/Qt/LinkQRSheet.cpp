/*
 * Presents a QR code in a dialog driven by the root view's `qrPresentation`. render() turns that
 * value into an image and an open dialog, or into an empty image and a closed one. The finished
 * signal carries the other direction: it clears the value, so a sheet the user closed is not
 * opened again by a later render().
 */
#include "VantelyLinkUI/Qt/LinkQRSheet.hpp"

#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <optional>

#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkQRCodeImage.hpp"
#include "VantelyUI/Qt/RasterImageConversion.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyFormForeground.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {

LinkQRSheet::LinkQRSheet(LinkRootViewState& state, QWidget* parent)
    : QDialog(parent),
      state_(state),
      title_(new VantelyFormText(linkStrings().text("temporary.qrTitle"))),
      code_(new LinkQRCodeImage),
      detail_(new VantelyFormText(linkStrings().text("temporary.qrDetail"))),
      done_(new QPushButton(linkText("common.done"))) {
    setObjectName(QStringLiteral("temporary.qrSheet"));
    setWindowTitle(title_->text());
    setWindowModality(Qt::WindowModal);
    setFixedWidth(sheetWidth);

    title_->setFont(textStyleFont(VantelyTextStyle::title2, QFont::Bold));
    title_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    code_->setObjectName(QStringLiteral("temporary.qrCode"));
    detail_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    followForegroundStyle(*detail_, secondaryForegroundStyle);
    done_->setObjectName(QStringLiteral("common.done"));
    done_->setDefault(true);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(spacing);
    column->addWidget(title_);
    column->addWidget(code_, 0, Qt::AlignHCenter);
    column->addWidget(detail_);
    column->addWidget(done_, 0, Qt::AlignHCenter);

    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    // However the sheet closes, the root view stops presenting it.
    connect(this, &QDialog::finished, this, [this] { state_.qrPresentation.set(std::nullopt); });
    renderTracked(*this, [this] { render(); });
}

void LinkQRSheet::render() {
    const auto& shown = state_.qrPresentation.get();
    // The image is dropped even when the dialog is already hidden, so a cleared code is not kept
    // here. done() emits finished, which sets the already empty value to empty once more.
    if (!shown) {
        shownImage_ = nullptr;
        code_->setImage({});
        if (isVisible()) done(QDialog::Rejected);
        return;
    }
    // Compares the pointers, not the pixels: a new image object is converted even if it looks the
    // same. This comes before the visibility check so that an open sheet swaps its code in place.
    // A presentation with a null image shows the white square alone.
    if (shownImage_ != shown->image) {
        shownImage_ = shown->image;
        code_->setImage(shownImage_ ? qImageOf(*shownImage_) : QImage());
    }
    if (isVisible()) return;
    // A top-level window does not size itself to wrapped text's height.
    resize(sheetWidth, std::max(sizeHint().height(), heightForWidth(sheetWidth)));
    // open() returns at once, so render() does not wait for the answer.
    open();
}

}  // namespace vantely
