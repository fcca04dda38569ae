/*
 * Keeps a widget's text and symbol colour current while the palette or the contrast setting
 * changes. The colour is held as a function, not as a value, so an update asks for it afresh. The
 * follower made by followForegroundStyle() is both event filter and signal receiver for its
 * widget; both routes end in apply(), which writes the colour into the widget's own palette.
 */
#include "VantelyUI/Qt/VantelyFormForeground.hpp"

#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtGui/QPalette>
#include <QtWidgets/QWidget>

#include <algorithm>
#include <array>
#include <utility>

#include "VantelyUI/Qt/InterfaceEnvironment.hpp"
#include "VantelyUI/Qt/VantelySecondaryTextStyle.hpp"
#include "VantelyUI/Qt/VantelyTheme.hpp"

namespace vantely {
namespace {

// Labels draw in WindowText, editable text in Text, buttons in ButtonText.
constexpr std::array<QPalette::ColorRole, 3> formForegroundRoles{QPalette::WindowText, QPalette::Text,
                                                                 QPalette::ButtonText};

class FormForegroundFollower final : public QObject {
public:
    FormForegroundFollower(QWidget& widget, std::function<QColor()> colour)
        : QObject(&widget), widget_(widget), colour_(std::move(colour)) {
        widget.installEventFilter(this);
        // Contrast changes arrive as a signal, not as a widget event. With the follower as context
        // object, the connection ends when the follower is destroyed.
        connect(&InterfaceEnvironment::shared(), &InterfaceEnvironment::increasedContrastChanged, this,
                [this] { apply(); });
        apply();
    }

    bool eventFilter(QObject*, QEvent* event) override {
        // A new application palette reaches the widget as a change of its
        // own inherited palette.
        if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
            apply();
        }
        return false;
    }

private:
    void apply() {
        const auto colour = colour_();
        auto palette = widget_.palette();
        // Setting an unchanged colour would only echo back as another change.
        if (std::all_of(formForegroundRoles.begin(), formForegroundRoles.end(),
                        [&](QPalette::ColorRole role) { return palette.color(role) == colour; })) {
            return;
        }
        for (const auto role : formForegroundRoles) {
            // Given no colour group, setColor() covers active, inactive and disabled alike.
            palette.setColor(role, colour);
        }
        widget_.setPalette(palette);
    }

    QWidget& widget_;
    std::function<QColor()> colour_;
};

}  // namespace

void followForegroundStyle(QWidget& widget, std::function<QColor()> colour) {
    // The widget is the follower's QObject parent and deletes it, so no handle is kept.
    new FormForegroundFollower(widget, std::move(colour));
}

QColor primaryForegroundStyle() { return VantelyTheme::label(); }

QColor secondaryForegroundStyle() {
    return VantelySecondaryTextStyle::resolve(InterfaceEnvironment::shared().increasedContrast());
}

}  // namespace vantely
