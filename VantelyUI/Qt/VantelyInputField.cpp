#include "VantelyUI/Qt/VantelyInputField.hpp"

#include <QtCore/QVariantAnimation>
#include <QtGui/QFontMetricsF>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPen>

#include <algorithm>
#include <cmath>
#include <utility>

#include "VantelyUI/Qt/ContinuousRoundedRect.hpp"
#include "VantelyUI/Qt/DecorativeAccessibility.hpp"
#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/ObservedRendering.hpp"
#include "VantelyUI/Qt/VantelyInputFieldClearButton.hpp"
#include "VantelyUI/Qt/VantelyInputFieldTextControl.hpp"
#include "VantelyUI/Qt/VantelyTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"
#include "VantelyUI/VantelyInputFocus.hpp"

namespace vantely {
namespace {

constexpr double inputFieldBorderMiterLimit = 10;
// The row's width outside the text column: the insets, the icon, the clear
// button and the gaps between the three.
constexpr double inputFieldFixedWidth = VantelyInputField::insets.left() + VantelyInputField::iconSide +
                                        2 * VantelyInputField::itemSpacing + VantelyInputFieldClearButton::side +
                                        VantelyInputField::insets.right();

// The height `text` takes wrapped to `width`, never less than one line, so
// an empty title still keeps its line.
double inputFieldWrappedHeight(const QFontMetricsF& metrics, double width, const QString& text) {
    const QRectF bounds(0, 0, std::max(width, 1.0), 1e6);
    return std::max(metrics.height(), metrics.boundingRect(bounds, Qt::TextWordWrap, text).height());
}

// The caller's icon as the field shows it: in the icon font and the accent,
// passing clicks to the field and unseen by assistive technologies.
void adoptInputFieldIcon(QWidget& icon, QWidget& field) {
    icon.setParent(&field);
    auto font = QGuiApplication::font();
    font.setPointSizeF(VantelyInputField::iconPointSize);
    icon.setFont(font);
    auto palette = icon.palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(role, VantelyTheme::accent());
    }
    icon.setPalette(palette);
    icon.setAttribute(Qt::WA_TransparentForMouseEvents);
    hideFromAccessibility(icon);
    for (auto* part : icon.findChildren<QWidget*>()) {
        hideFromAccessibility(*part);
    }
}

}  // namespace

/// Where the row's items stand, in the field's coordinates.
struct VantelyInputField::Row {
    QRectF icon;
    QRectF column;
    QRectF textControl;
    QRectF clear;
};

VantelyInputField::VantelyInputField(QString title, QString placeholder, TextBinding text, QString clearLabel,
                                     std::shared_ptr<VantelyInputFocus> focus,
                                     std::shared_ptr<VantelyInputFocus> nextFocus, VantelyInputContent inputContent,
                                     VantelyInputAction action, std::function<void()> onSubmit, const IconBuilder& icon,
                                     QWidget* parent)
    : QWidget(parent),
      title_(std::move(title)),
      placeholder_(std::move(placeholder)),
      text_(std::move(text)),
      focus_(focus ? std::move(focus) : std::make_shared<VantelyInputFocus>()),
      nextFocus_(std::move(nextFocus)),
      onSubmit_(std::move(onSubmit)),
      textControl_(new VantelyInputFieldTextControl(action, this)),
      clearButton_(new VantelyInputFieldClearButton(this)) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);

    if (auto made = icon ? icon() : nullptr) {
        icon_ = made.release();
        adoptInputFieldIcon(*icon_, *this);
    }

    textControl_->setFrame(false);
    textControl_->setFont(textStyleFont(VantelyTextStyle::body));
    textControl_->setAccessibleName(title_);
    if (inputContent == VantelyInputContent::password) {
        textControl_->setEchoMode(QLineEdit::Password);
    }
    textControl_->setFocusChangeHandler([this](bool focused) { textControlFocusChanged(focused); });
    connect(textControl_, &QLineEdit::textEdited, this, [this](const QString& edit) { edited(edit); });
    connect(textControl_, &QLineEdit::returnPressed, this, [this] { submit(); });

    clearButton_->setAccessibleName(clearLabel);
    connect(clearButton_, &QAbstractButton::clicked, this, [this] { clear(); });

    auto& environment = InterfaceEnvironment::shared();
    connect(&environment, &InterfaceEnvironment::increasedContrastChanged, this, [this] {
        restyleTextControl();
        clearButton_->update();
        update();
    });
    connect(&environment, &InterfaceEnvironment::reduceMotionChanged, this, [this](bool reduce) {
        if (reduce) settleAnimation();
    });

    renderTracked(*this, [this] { renderLook(); });
}

double VantelyInputField::secondaryOpacity(bool increasedContrast) {
    return increasedContrast ? increasedContrastSecondaryOpacity : standardSecondaryOpacity;
}

QEasingCurve VantelyInputField::raiseCurve() {
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
    return curve;
}

double VantelyInputField::borderWidth() const {
    return InterfaceEnvironment::shared().increasedContrast() ? increasedContrastBorderWidth : standardBorderWidth;
}

QFont VantelyInputField::titleFont() const {
    const double lowered = textStylePointSize(VantelyTextStyle::body);
    const double raised = textStylePointSize(VantelyTextStyle::caption);
    auto font = textStyleFont(VantelyTextStyle::body);
    font.setPointSizeF(lowered + (raised - lowered) * raise_.at(progress_));
    return font;
}

QRectF VantelyInputField::titleRect() const {
    const auto column = row(size()).column;
    const double height = inputFieldWrappedHeight(QFontMetricsF(titleFont(), this), column.width(), title_);
    // Lowered it stands in for a placeholder, centred on the column; raised
    // it sits in the caption line the column keeps free at its top.
    const double lowered = column.top() + (column.height() - height) / 2;
    const double top = lowered + (column.top() - lowered) * raise_.at(progress_);
    return {column.left(), top, column.width(), height};
}

VantelyInputField::Row VantelyInputField::row(QSizeF size) const {
    const double columnWidth = std::max(0.0, size.width() - inputFieldFixedWidth);
    const double caption =
        inputFieldWrappedHeight(QFontMetricsF(textStyleFont(VantelyTextStyle::caption), this), columnWidth, title_);
    const double editor = textControl_->sizeHint().height();
    const double stack = caption + columnSpacing + editor;
    const double columnHeight = std::max(columnMinimumHeight, stack);
    // Every item centred on the middle of the inset row.
    const double middle = insets.top() + (size.height() - insets.top() - insets.bottom()) / 2;
    const auto centred = [middle](double left, double width, double height) {
        return QRectF(left, middle - height / 2, width, height);
    };
    Row placed;
    placed.icon = centred(insets.left(), iconSide, iconSide);
    placed.column = centred(placed.icon.right() + itemSpacing, columnWidth, columnHeight);
    const double stackTop = placed.column.top() + (columnHeight - stack) / 2;
    placed.textControl = QRectF(placed.column.left(), stackTop + caption + columnSpacing, columnWidth, editor);
    placed.clear = centred(placed.column.right() + itemSpacing, VantelyInputFieldClearButton::side,
                           VantelyInputFieldClearButton::side);
    return placed;
}

void VantelyInputField::placeChildren() {
    const auto placed = row(size());
    const double inset = VantelyInputFieldTextControl::textInset;
    textControl_->setGeometry(placed.textControl.adjusted(-inset, 0, inset, 0).toRect());
    clearButton_->setGeometry(placed.clear.toRect());
    if (icon_ != nullptr) {
        auto iconSize = icon_->sizeHint();
        if (!iconSize.isValid()) iconSize = QSize(int(iconSide), int(iconSide));
        QRect frame(QPoint(), iconSize);
        frame.moveCenter(placed.icon.center().toPoint());
        icon_->setGeometry(frame);
    }
}

QSize VantelyInputField::sizeHint() const {
    // Wide enough for the title on one line, as it would be set unwrapped.
    const double title = QFontMetricsF(textStyleFont(VantelyTextStyle::body), this).horizontalAdvance(title_);
    const int width = int(std::ceil(inputFieldFixedWidth + std::max(title, double(textControl_->sizeHint().width()))));
    return {width, heightForWidth(width)};
}

QSize VantelyInputField::minimumSizeHint() const {
    // Narrower, the title wraps and the field grows by height for width; the
    // least height is the one-line field's.
    const int width = int(std::ceil(inputFieldFixedWidth)) + textControl_->minimumSizeHint().width();
    return {width, sizeHint().height()};
}

int VantelyInputField::heightForWidth(int width) const {
    const auto placed = row(QSizeF(width, 0));
    const double content = std::max({iconSide, placed.column.height(), double(VantelyInputFieldClearButton::side)});
    return int(std::ceil(insets.top() + content + insets.bottom()));
}

void VantelyInputField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    const QRectF frame(rect());
    painter.fillPath(continuousRoundedRect(frame, cornerRadius), VantelyTheme::controlBackground());
    // Stroked inside the edge: the path is inset by half the line, so the
    // whole line lies within the field.
    const double line = borderWidth();
    const double inset = line / 2;
    QPen border(VantelyTheme::separator(), line, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    border.setMiterLimit(inputFieldBorderMiterLimit);
    painter.strokePath(continuousRoundedRect(frame.adjusted(inset, inset, -inset, -inset), cornerRadius - inset),
                       border);
    // The floating title is painted, not a widget: it takes no clicks and
    // assistive technologies hear the editor's label instead.
    painter.setFont(titleFont());
    painter.setPen(VantelyTheme::label());
    painter.drawText(titleRect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title_);
}

void VantelyInputField::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    placeChildren();
}

void VantelyInputField::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton &&
        continuousRoundedRect(QRectF(rect()), cornerRadius).contains(event->position())) {
        focus_->requestFocus();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void VantelyInputField::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    placeChildren();
    if (!followsRequests_) {
        // The request as it stands when the field is first shown counts too:
        // a field made with a standing request takes focus at once.
        followsRequests_ = true;
        renderTracked(*this, [this] { applyFocusRequest(focus_->requestedFocus()); });
    }
}

void VantelyInputField::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        restyleTextControl();
    }
}

void VantelyInputField::renderLook() {
    const QString text = text_.get ? text_.get() : QString();
    if (textControl_->text() != text) {
        textControl_->setText(text);
    }
    showState(focus_->isFocused() || !text.isEmpty(), !text.isEmpty());
}

void VantelyInputField::showState(bool raised, bool hasText) {
    const bool raiseChanges = rendered_ && raised != raised_;
    rendered_ = true;
    raised_ = raised;
    hasText_ = hasText;
    clearButton_->setEnabled(hasText);
    const double raiseTarget = raised ? 1 : 0;
    const double clearTarget = hasText ? 1 : 0;
    if (raiseChanges && !InterfaceEnvironment::shared().reduceMotion()) {
        // Whatever changes together with the title moves with it, from where
        // it stands now.
        raise_ = {raise_.at(progress_), raiseTarget};
        clear_ = {clear_.at(progress_), clearTarget};
        auto& animation = raiseAnimation();
        animation.stop();
        showProgress(0);
        animation.start();
        return;
    }
    // A change that leaves the title where it is shows at once; a move of
    // the title under way goes on.
    if (raiseAnimation_ == nullptr || raiseAnimation_->state() != QAbstractAnimation::Running) {
        raise_ = {raiseTarget, raiseTarget};
        progress_ = 1;
    }
    clear_ = {clearTarget, clearTarget};
    showProgress(progress_);
}

void VantelyInputField::showProgress(double progress) {
    progress_ = progress;
    const double clear = clear_.at(progress);
    clearButton_->setOpacity(clear);
    // Out of sight it is out of the accessibility tree too, and keeps its
    // place because the field lays out its items itself.
    clearButton_->setVisible(clear > 0 || hasText_);
    restyleTextControl();
    update();
}

QVariantAnimation& VantelyInputField::raiseAnimation() {
    if (raiseAnimation_ == nullptr) {
        raiseAnimation_ = new QVariantAnimation(this);
        raiseAnimation_->setDuration(raiseDurationMilliseconds);
        raiseAnimation_->setEasingCurve(raiseCurve());
        raiseAnimation_->setStartValue(0.0);
        raiseAnimation_->setEndValue(1.0);
        connect(raiseAnimation_, &QVariantAnimation::valueChanged, this,
                [this](const QVariant& value) { showProgress(value.toDouble()); });
    }
    return *raiseAnimation_;
}

void VantelyInputField::settleAnimation() {
    if (raiseAnimation_ != nullptr) {
        raiseAnimation_->stop();
    }
    raise_ = {raise_.to, raise_.to};
    clear_ = {clear_.to, clear_.to};
    showProgress(1);
}

void VantelyInputField::restyleTextControl() {
    const double raise = raise_.at(progress_);
    // The prompt shows only while the title is up, fading with it.
    textControl_->setPlaceholderText(raise > 0 ? placeholder_ : QString());
    auto prompt = VantelyTheme::label();
    prompt.setAlphaF(static_cast<float>(prompt.alphaF() *
                                        secondaryOpacity(InterfaceEnvironment::shared().increasedContrast()) * raise));
    auto palette = textControl_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, VantelyTheme::label());
    palette.setColor(QPalette::PlaceholderText, prompt);
    palette.setColor(QPalette::Highlight, VantelyTheme::accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    textControl_->setPalette(palette);
}

void VantelyInputField::applyFocusRequest(bool requested) {
    if (requested) {
        if (!textControl_->hasFocus()) textControl_->setFocus(Qt::OtherFocusReason);
    } else if (textControl_->hasFocus()) {
        textControl_->clearFocus();
    }
}

void VantelyInputField::textControlFocusChanged(bool focused) {
    if (focused == fallbackFocused_) return;
    fallbackFocused_ = focused;
    // Only written here: this may run inside the request's tracked pass,
    // which must not come to depend on what the look reads.
    focus_->syncFocus(focused);
}

void VantelyInputField::edited(const QString& text) {
    if (text_.set) text_.set(text);
    renderLook();
}

void VantelyInputField::clear() {
    if (text_.set) text_.set(QString());
    focus_->requestFocus();
    renderLook();
}

void VantelyInputField::submit() {
    if (nextFocus_) {
        nextFocus_->requestFocus();
        return;
    }
    focus_->resignFocus();
    if (onSubmit_) onSubmit_();
}

}  // namespace vantely
