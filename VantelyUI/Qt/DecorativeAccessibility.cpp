#include "VantelyUI/Qt/DecorativeAccessibility.hpp"

#include <QtWidgets/QAccessibleWidget>
#include <QtWidgets/QWidget>

namespace vantely {
namespace {

// The mark a decorative widget carries; the factory answers for marked widgets only.
constexpr char decorativeAccessibilityProperty[] = "vantelyDecorative";

class DecorativeAccessibleWidget final : public QAccessibleWidget {
public:
    explicit DecorativeAccessibleWidget(QWidget* widget) : QAccessibleWidget(widget, QAccessible::NoRole) {}

    QAccessible::State state() const override {
        auto state = QAccessibleWidget::state();
        state.invisible = true;
        return state;
    }
};

QAccessibleInterface* decorativeAccessibilityFactory(const QString&, QObject* object) {
    auto* widget = qobject_cast<QWidget*>(object);
    if (widget == nullptr || !widget->property(decorativeAccessibilityProperty).toBool()) {
        return nullptr;
    }
    return new DecorativeAccessibleWidget(widget);
}

}  // namespace

void hideFromAccessibility(QWidget& widget) {
    // Factories asked later win, so this one stands before the widgets' own.
    static const bool installed = (QAccessible::installFactory(decorativeAccessibilityFactory), true);
    static_cast<void>(installed);
    widget.setProperty(decorativeAccessibilityProperty, true);
}

}  // namespace vantely
