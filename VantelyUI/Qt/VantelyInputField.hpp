#pragma once

#include <QtCore/QEasingCurve>
#include <QtCore/QMarginsF>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>

#include "VantelyUI/VantelyInputAction.hpp"
#include "VantelyUI/VantelyInputContent.hpp"

class QVariantAnimation;

namespace vantely {

class VantelyInputFieldClearButton;
class VantelyInputFieldTextControl;
class VantelyInputFocus;

/// The single-line text entry of the interface: a rounded field on the
/// control background with a leading icon, a title that lies in the empty
/// field like a placeholder and floats up into a caption line while the
/// field is focused or holds text, the placeholder as a prompt under the
/// floated title, and a trailing button that clears the text.
///
/// Focus runs through a `VantelyInputFocus`, the caller's or the field's
/// own: a request on it gives the editor keyboard focus, the editor's focus
/// is reported back with `syncFocus`, a click anywhere on the rounded field
/// and the clear button request focus, and submitting (Return) requests
/// focus for `nextFocus` when there is one, or else resigns focus and runs
/// `onSubmit`. Raising and lowering the title ease out over 0.18 s, at once
/// with reduce motion; increased contrast widens the border and strengthens
/// the prompt and the clear symbol. Texts are shown as passed.
class VantelyInputField final : public QWidget {
public:
    /// The caller's text. The field reads it with `get` (observed properties
    /// that `get` reads keep the field in step with the caller's changes)
    /// and writes it with `set` as the user edits or clears. A missing `get`
    /// reads as empty; a missing `set` drops the edit.
    struct TextBinding {
        std::function<QString()> get;
        std::function<void(const QString&)> set;
    };

    /// Builds the leading icon once, when the field is made; a null icon
    /// leaves its place empty.
    using IconBuilder = std::function<std::unique_ptr<QWidget>()>;

    /// Geometry, in points.
    static constexpr QMarginsF insets{16, 9, 8, 9};
    static constexpr double itemSpacing = 12;
    static constexpr double cornerRadius = 22;
    static constexpr double iconSide = 26;
    static constexpr double iconPointSize = 20;
    static constexpr double columnSpacing = 3;
    static constexpr double columnMinimumHeight = 38;
    /// The border, stroked inside the edge.
    static constexpr double standardBorderWidth = 0.5;
    static constexpr double increasedContrastBorderWidth = 1.5;
    /// The prompt's and the clear symbol's opacity.
    static constexpr double standardSecondaryOpacity = 0.6;
    static constexpr double increasedContrastSecondaryOpacity = 0.8;
    /// How long raising or lowering the title takes.
    static constexpr int raiseDurationMilliseconds = 180;

    VantelyInputField(QString title, QString placeholder, TextBinding text, QString clearLabel,
                      std::shared_ptr<VantelyInputFocus> focus, std::shared_ptr<VantelyInputFocus> nextFocus,
                      VantelyInputContent inputContent, VantelyInputAction action, std::function<void()> onSubmit,
                      const IconBuilder& icon, QWidget* parent = nullptr);

    /// The prompt's and clear symbol's opacity under the contrast setting.
    static double secondaryOpacity(bool increasedContrast);
    /// The ease-out curve of raising and lowering: the cubic Bézier through
    /// (0, 0) and (0.58, 1).
    static QEasingCurve raiseCurve();

    /// The focus object in use: the caller's, or else the field's own.
    VantelyInputFocus& effectiveFocus() const { return *focus_; }
    /// Whether the title stands (or is on its way) up: the field is focused
    /// or holds text.
    bool isRaised() const { return raised_; }
    /// The floating title as drawn now, in the field's coordinates.
    QFont titleFont() const;
    QRectF titleRect() const;
    /// The border's width under the current contrast setting.
    double borderWidth() const;

    VantelyInputFieldTextControl& textControl() const { return *textControl_; }
    VantelyInputFieldClearButton& clearButton() const { return *clearButton_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    /// A value on its way from `from` to `to` as the animation runs.
    struct Span {
        double from = 0;
        double to = 0;
        double at(double progress) const { return from + (to - from) * progress; }
    };
    struct Row;

    Row row(QSizeF size) const;
    void placeChildren();

    void renderLook();
    void showState(bool raised, bool hasText);
    void showProgress(double progress);
    QVariantAnimation& raiseAnimation();
    void settleAnimation();
    void restyleTextControl();

    void applyFocusRequest(bool requested);
    void textControlFocusChanged(bool focused);
    void edited(const QString& text);
    void clear();
    void submit();

    QString title_;
    QString placeholder_;
    TextBinding text_;
    std::shared_ptr<VantelyInputFocus> focus_;
    std::shared_ptr<VantelyInputFocus> nextFocus_;
    std::function<void()> onSubmit_;

    QWidget* icon_ = nullptr;
    VantelyInputFieldTextControl* textControl_;
    VantelyInputFieldClearButton* clearButton_;
    /// Made the first time the title moves with motion allowed.
    QVariantAnimation* raiseAnimation_ = nullptr;

    /// The editor's keyboard focus as last reported.
    bool fallbackFocused_ = false;
    bool followsRequests_ = false;
    bool rendered_ = false;
    bool raised_ = false;
    bool hasText_ = false;
    /// How far the running animation has come (1 at rest), and what it moves.
    double progress_ = 1;
    Span raise_;
    Span clear_;
};

}  // namespace vantely
