/*
 * Converts the UTF-8 texts of the string table to QString, with or without arguments, so that
 * widget code does no conversion of its own.
 */
#include "VantelyLinkUI/Qt/LinkText.hpp"

#include <span>
#include <string>

#include "VantelyLinkUI/LinkStrings.hpp"

namespace vantely {

QString linkText(std::string_view key) { return QString::fromStdString(linkStrings().text(key)); }

QString linkText(std::string_view key, std::initializer_list<LinkTextArgument> arguments) {
    return QString::fromStdString(
        linkStrings().format(key, std::span<const LinkTextArgument>(arguments.begin(), arguments.size())));
}

}  // namespace vantely
