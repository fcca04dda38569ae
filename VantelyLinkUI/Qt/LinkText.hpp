#pragma once

#include <QtCore/QString>

#include <initializer_list>
#include <string_view>

#include "VantelyLinkUI/LinkTextFormat.hpp"

namespace vantely {

/// The process's text of `key` (the key itself when it has none), for a
/// widget.
QString linkText(std::string_view key);
/// The text of `key` formatted with `arguments`; the key when they do not fit.
QString linkText(std::string_view key, std::initializer_list<LinkTextArgument> arguments);

}  // namespace vantely
