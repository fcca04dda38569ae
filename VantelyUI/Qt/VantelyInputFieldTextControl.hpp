#pragma once

#include <QtWidgets/QLineEdit>

#include <functional>

#include "VantelyUI/VantelyInputAction.hpp"

namespace vantely {

/// The frameless single-line editor inside an input field. It tells the
/// input method which submit key to show, and reports its own keyboard focus
/// to the field as it gains or loses it.
class VantelyInputFieldTextControl final : public QLineEdit {
    Q_OBJECT

public:
    /// The room a line edit keeps before and after its text, in points: the
    /// field widens the editor by it so the text starts where the title does.
    static constexpr int textInset = 2;

    explicit VantelyInputFieldTextControl(VantelyInputAction action, QWidget* parent = nullptr);

    /// The submit key the input method is told of: "go" or "done".
    Qt::EnterKeyType enterKeyType() const { return enterKeyType_; }

    /// Called with true when the editor gains keyboard focus and with false
    /// when it loses it. Focus that leaves only for a popup (the editor's own
    /// menu) or because the window went inactive is not lost: the editor
    /// stays the window's focus and gets it back.
    void setFocusChangeHandler(std::function<void(bool)> handler) { focusChanged_ = std::move(handler); }

    using QLineEdit::inputMethodQuery;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

    /// As tall as a line of its font and the editor's own margin: the field
    /// around it is its only frame, so the style's frame room is left out.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    int plainHeight() const;

    Qt::EnterKeyType enterKeyType_;
    std::function<void(bool)> focusChanged_;
};

}  // namespace vantely
