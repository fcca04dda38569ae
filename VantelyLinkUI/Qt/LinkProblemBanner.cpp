#include "VantelyLinkUI/Qt/LinkProblemBanner.hpp"

#include <QtGui/QFontInfo>
#include <QtGui/QGuiApplication>
#include <QtGui/QIconEngine>
#include <QtGui/QPainter>
#include <QtGui/QPalette>
#include <QtGui/QPixmap>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/Qt/LinkButton.hpp"
#include "VantelyLinkUI/Qt/LinkColours.hpp"
#include "VantelyLinkUI/Qt/LinkText.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/SymbolImage.hpp"
#include "VantelyUI/Qt/VantelyCardsSymbolTile.hpp"
#include "VantelyUI/Qt/VantelyFormText.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"

namespace vantely {
namespace {

/// A symbol of the bundle as a button's icon, drawn whenever it is painted
/// in the label colour of that moment (the disabled text colour when
/// disabled), so it follows the desktop's scheme. Its name is the symbol's.
class ProblemBannerSymbolIcon final : public QIconEngine {
public:
    explicit ProblemBannerSymbolIcon(std::string name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal ratio = painter->device() != nullptr ? painter->device()->devicePixelRatioF() : 1;
        const auto picture = symbolPicture(rect.size(), mode, ratio);
        if (picture.isNull()) return;
        const QSizeF drawn = QSizeF(picture.size()) / ratio;
        const QPointF corner(rect.x() + (rect.width() - drawn.width()) / 2,
                             rect.y() + (rect.height() - drawn.height()) / 2);
        painter->drawImage(QRectF(corner, drawn), picture);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1);
    }

    /// `size` is in pixels already, `scale` of them to a point.
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
        QPixmap canvas(size);
        canvas.fill(Qt::transparent);
        canvas.setDevicePixelRatio(scale);
        QPainter painter(&canvas);
        paint(&painter, QRect(QPoint(), (QSizeF(size) / scale).toSize()), mode, state);
        return canvas;
    }

    QIconEngine* clone() const override { return new ProblemBannerSymbolIcon(name_); }
    QString iconName() override { return QString::fromStdString(name_); }

private:
    QImage symbolPicture(const QSize& frame, QIcon::Mode mode, qreal ratio) const {
        std::optional<QColor> colour;
        if (mode == QIcon::Disabled)
            colour = QGuiApplication::palette().color(QPalette::Disabled, QPalette::WindowText);
        return SymbolImage(name_, std::min(frame.width(), frame.height()), SymbolWeight::regular, colour).render(ratio);
    }

    std::string name_;
};

/// The icon's side beside a line of the banner's text, in points.
constexpr int problemBannerIconSide = 12;

}  // namespace


LinkProblemBanner::LinkProblemBanner(LinkApplicationModel& model, QWidget* parent)
    : QWidget(parent), model_(model), text_(new VantelyFormText({})) {
    text_->setObjectName(QStringLiteral("problemBanner.text"));
    text_->setFont(textStyleFont(VantelyTextStyle::body));
    symbol_ = new VantelyCardSymbolTile(
        SymbolImage("exclamationmark.circle", QFontInfo(text_->font()).pointSizeF()), linkAttentionColour,
        std::nullopt, std::nullopt);
    symbol_->setObjectName(QStringLiteral("problemBanner.symbol"));
    dismiss_ = makeLinkButton({}, LinkButtonStyle::plain, [this] {
        startOnMainActor([model = model_.shared_from_this()] { return model->clearProblem(); });
    });
    dismiss_->setObjectName(QStringLiteral("problemBanner.dismiss"));
    dismiss_->setIcon(QIcon(new ProblemBannerSymbolIcon("xmark")));
    dismiss_->setIconSize({problemBannerIconSide, problemBannerIconSide});
    // Shown as its icon only: the words are for assistive technologies.
    dismiss_->setAccessibleName(linkText("common.dismiss"));
    dismiss_->setToolTip(linkText("common.dismiss"));

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    // The text takes its ideal width and wraps when the row is narrower; the
    // stretch after it keeps the button at the trailing edge.
    row->addWidget(text_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(dismiss_, 0, Qt::AlignVCenter);
    renderTracked(*this, [this] { refresh(); });
}

void LinkProblemBanner::refresh() {
    const auto& problem = model_.snapshot().problem;
    // Without a problem the window hides the row; the last words stay.
    if (!problem) return;
    problem_ = problem;
    text_->setText(linkText(problemTextKey(*problem)));
}

}  // namespace vantely
