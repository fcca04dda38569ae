#include <QtCore/QCoreApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QRadioButton>

#include "VantelyUI/Qt/VantelyLoadingFeedback.hpp"

namespace vantely {
namespace {

// Set on a widget once `allowsHitTesting` has been called on it: true while it
// answers no input. Read live by the key filter and the button's accessibility.
constexpr char hitTestingRefusedProperty[] = "vantelyRefusesInput";

bool hitTestingRefused(const QObject& object) { return object.property(hitTestingRefusedProperty).toBool(); }

// Drops the key presses and shortcuts that would activate a widget that answers
// no input; Tab and Backtab still move the focus past it.
class HitTestingKeyFilter final : public QObject {
public:
    using QObject::QObject;

    static HitTestingKeyFilter& shared() {
        static auto* filter = new HitTestingKeyFilter(QCoreApplication::instance());
        return *filter;
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!hitTestingRefused(*watched)) {
            return false;
        }
        switch (event->type()) {
        case QEvent::Shortcut: return true;
        case QEvent::KeyPress:
        case QEvent::KeyRelease: {
            const int key = static_cast<QKeyEvent*>(event)->key();
            return key != Qt::Key_Tab && key != Qt::Key_Backtab;
        }
        default: return false;
        }
    }
};

// A button's accessibility that refuses the press action while the button
// answers no input, and otherwise presses as Qt's own does. It is a leaf, as
// a button is to assistive technologies: its name is its label.
class HitTestingAccessibleButton final : public QAccessibleWidget {
public:
    explicit HitTestingAccessibleButton(QAbstractButton* button)
        : QAccessibleWidget(button, hitTestingButtonRole(*button)) {}

    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name && widget()->accessibleName().isEmpty()) {
            return withoutMnemonics(button().text());
        }
        return QAccessibleWidget::text(kind);
    }

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.pressed = button().isDown();
        state.checkable = button().isCheckable();
        state.checked = button().isChecked();
        return state;
    }

    int childCount() const override { return 0; }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override {
        auto names = QAccessibleWidget::actionNames();
        if (answers()) names.prepend(pressAction());
        return names;
    }

    void doAction(const QString& name) override {
        if (name != pressAction()) {
            QAccessibleWidget::doAction(name);
        } else if (answers()) {
            button().animateClick();
        }
    }

private:
    static QAccessible::Role hitTestingButtonRole(const QAbstractButton& button) {
        if (qobject_cast<const QRadioButton*>(&button) != nullptr) return QAccessible::RadioButton;
        return button.isCheckable() ? QAccessible::CheckBox : QAccessible::Button;
    }

    // "&Save" reads "Save"; "&&" is a literal ampersand.
    static QString withoutMnemonics(const QString& text) {
        QString plain;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (text[i] == u'&' && i + 1 < text.size()) ++i;
            plain.append(text[i]);
        }
        return plain;
    }

    QAbstractButton& button() const { return *static_cast<QAbstractButton*>(widget()); }
    bool answers() const { return widget()->isEnabled() && !hitTestingRefused(*widget()); }
};

QAccessibleInterface* hitTestingAccessibilityFactory(const QString&, QObject* object) {
    auto* button = qobject_cast<QAbstractButton*>(object);
    if (button == nullptr || !button->property(hitTestingRefusedProperty).isValid()) {
        return nullptr;
    }
    return new HitTestingAccessibleButton(button);
}

// A button whose accessibility was made before it was marked (Qt makes it as
// soon as a name is set while assistive technologies listen) gets ours.
void adoptButtonAccessibility(QWidget& widget) {
    if (qobject_cast<QAbstractButton*>(&widget) == nullptr) {
        return;
    }
    auto* accessible = QAccessible::queryAccessibleInterface(&widget);
    if (accessible != nullptr && dynamic_cast<HitTestingAccessibleButton*>(accessible) == nullptr) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(accessible));
    }
}

}  // namespace

void allowsHitTesting(QWidget& widget, bool allowed) {
    static const bool installed = (QAccessible::installFactory(hitTestingAccessibilityFactory), true);
    static_cast<void>(installed);
    const bool firstCall = !widget.property(hitTestingRefusedProperty).isValid();
    widget.setProperty(hitTestingRefusedProperty, !allowed);
    if (firstCall) {
        widget.installEventFilter(&HitTestingKeyFilter::shared());
        adoptButtonAccessibility(widget);
    }
    widget.setAttribute(Qt::WA_TransparentForMouseEvents, !allowed);
}

void loadingInteraction(QWidget& widget, bool isLoading, bool isEnabled) {
    widget.setEnabled(isLoading || isEnabled);
    allowsHitTesting(widget, !isLoading);
}

}  // namespace vantely
