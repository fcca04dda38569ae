/*
 * Keeps a window-modal dialog in step with the root view's `showsNetworkTests` flag, in both
 * directions. The constructor builds a fixed header, a divider and a scrolling column, then hands
 * render() to the tracking. render() opens or closes the dialog by the flag and shows the notice
 * by the transport test policy, while a close by the user goes through done(), which clears the
 * flag. The flag decides: a sheet opened directly while it is clear is closed by the next
 * render().
 */
#include "VantelyLinkUI/Qt/LinkNetworkTestsSheet.hpp"

#include <QtWidgets/QFrame>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QScrollArea>
#include <QtWidgets/QVBoxLayout>

#include "VantelyLinkUI/LinkRootViewState.hpp"
#include "VantelyLinkUI/LinkStrings.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkSymbolLabel.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyLinkUI/TransportTestSettingsModel.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/Qt/VantelyTypography.hpp"

namespace vantely {
namespace {

/// The title and the Done button, 20 points in from every side.
QWidget* networkTestsSheetHeader(QPushButton* done) {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    auto* title = new QLabel(linkText("nav.benchmarks"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(VantelyTypography::headline());
    row->addWidget(title, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(done, 0, Qt::AlignVCenter);
    return header;
}

QFrame* networkTestsSheetDivider() {
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    // HexArgb keeps the alpha in the colour's name (#AARRGGBB); the default format would drop it
    // and draw a translucent separator solid. A Plain line is drawn in the foreground colour,
    // which `color` sets.
    divider->setStyleSheet(QStringLiteral("color: %1;").arg(VantelyTheme::separator().name(QColor::HexArgb)));
    return divider;
}

}  // namespace

LinkNetworkTestsSheet::LinkNetworkTestsSheet(LinkRootViewState& root, TransportTestSettingsModel& transportTests,
                                             QWidget* benchmark, QWidget* parent)
    : QDialog(parent),
      root_(root),
      transportTests_(transportTests),
      done_(new QPushButton(linkText("common.done"))),
      notice_(new LinkSymbolLabel(linkStrings().text("transportTests.active"), "slider.horizontal.3",
                                  textStyleFont(VantelyTextStyle::callout), linkAttentionColour)),
      scroll_(new QScrollArea) {
    setObjectName("networkTestsSheet");
    setWindowTitle(linkText("nav.benchmarks"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    auto palette = this->palette();
    palette.setColor(QPalette::Window, VantelyTheme::windowBackground());
    setPalette(palette);

    done_->setObjectName("networkTestsDoneButton");
    done_->setDefault(true);
    done_->setAutoDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    notice_->setObjectName("networkTestsTransportNotice");

    auto* column = new QWidget;
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(24, 24, 24, 24);
    stack->setSpacing(16);
    stack->addWidget(notice_);
    if (benchmark != nullptr) stack->addWidget(benchmark);
    // Takes the spare height when the content is shorter than the viewport, so the notice and the
    // benchmark stay at the top.
    stack->addStretch(1);
    scroll_->setObjectName("networkTestsScrollArea");
    scroll_->setWidget(column);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With the bar permanent, the content's width does not jump when it grows past the viewport:
    // 720 points less the bar and the column's 48 of margins.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->viewport()->setAutoFillBackground(false);
    // Must follow setWidget(), which turns the column's background fill on.
    column->setAutoFillBackground(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(networkTestsSheetHeader(done_));
    layout->addWidget(networkTestsSheetDivider());
    layout->addWidget(scroll_, 1);
    renderTracked(*this, [this] { render(); });
}

// accept() and reject() both end in this virtual call. Were the flag left set, the next render()
// would find the sheet hidden and open it again.
void LinkNetworkTestsSheet::done(int result) {
    root_.showsNetworkTests.set(false);
    QDialog::done(result);
}

void LinkNetworkTestsSheet::render() {
    notice_->setVisible(transportTests_.policy().restrictsDirectRoutes());
    const bool shows = root_.showsNetworkTests.get();
    if (shows && !isVisible()) open();
    // The base version is enough here, since the flag is already clear.
    if (!shows && isVisible()) QDialog::done(QDialog::Accepted);
}

}  // namespace vantely
