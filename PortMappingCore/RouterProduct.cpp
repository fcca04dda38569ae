/*
 * Joins a router's identification fields into one line.
 */
#include "PortMappingCore/RouterProduct.hpp"

#include <ostream>

namespace vantely {

std::string RouterProduct::description() const {
    std::string text;
    for (const auto* field : {&manufacturer, &model, &number}) {
        if (field->empty()) continue;
        // Looks at the text so far, not the field's position, so an empty manufacturer leaves no
        // leading space.
        if (!text.empty()) text += ' ';
        text += *field;
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const RouterProduct& product) { return out << product.description(); }

}  // namespace vantely
