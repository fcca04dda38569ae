/*
 * Marks a widget with a dynamic property and answers for any widget by walking up its parents
 * until a mark is found, so widgets added later are covered too.
 */
#include "VantelyUI/Qt/GlassSheet.hpp"

#include <QtWidgets/QWidget>

namespace vantely {
namespace {

constexpr const char* glassSheetProperty = "vantelyUsesGlassSheet";

}  // namespace

void glassSheet(QWidget& widget) { widget.setProperty(glassSheetProperty, true); }

bool usesGlassSheet(const QWidget& widget) {
    for (const QWidget* current = &widget; current != nullptr; current = current->parentWidget()) {
        if (current->property(glassSheetProperty).toBool()) {
            return true;
        }
    }
    return false;
}

}  // namespace vantely
