/*
 * Renders a JournalError as its case name, with the payload in parentheses when there is one.
 */
#include "PortMappingEngine/JournalError.hpp"

#include <ostream>

namespace vantely {

std::string JournalError::description() const {
    std::string text(caseName(kind));
    return std::visit(
        [&](const auto& value) -> std::string {
            using Value = std::decay_t<decltype(value)>;
            // The branch follows the payload's type, not kind, so an empty payload gives the bare
            // name; the final else is left with the UUID alone.
            if constexpr (std::is_same_v<Value, std::monostate>)
                return text;
            else if constexpr (std::is_same_v<Value, std::string>)
                return text + "(" + value + ")";
            else if constexpr (std::is_same_v<Value, std::int64_t>)
                return text + "(" + std::to_string(value) + ")";
            else
                return text + "(" + value.uppercaseText() + ")";
        },
        payload);
}

std::ostream& operator<<(std::ostream& out, const JournalError& error) { return out << error.description(); }

}  // namespace vantely
