#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace vantely {

/// One value a format text takes: an integer, a string or a double.
using LinkTextArgument = std::variant<std::int64_t, std::string, double>;

/// `format` with its specifiers replaced by `arguments`. A text comes from a
/// file, so it is parsed here and never handed to printf. The specifiers are
/// positional, numbered from 1, and each names the type it takes:
///  - `%N$d` an integer, in decimal;
///  - `%N$@` a string, as it is;
///  - `%N$f` and `%N$.Pf` a double with P digits after the point (0 to 17;
///    6 when not given);
///  - `%%` one percent sign.
/// An argument may be used more than once, or not at all. Nothing when any
/// specifier is unknown or incomplete (a lone `%` at the end), names no
/// argument (0 or past the last) or takes another type than its argument.
std::optional<std::string> formatLinkText(std::string_view format, std::span<const LinkTextArgument> arguments);

}  // namespace vantely
