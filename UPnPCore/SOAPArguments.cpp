/*
 * Looks up the output arguments of a response by name and converts their text to strings, unsigned
 * integers or booleans. The integer and boolean readers go through string(), so an absent argument
 * fails as `missing` before its text is judged, and unusable text fails as `invalid`.
 */
#include "UPnPCore/SOAPArguments.hpp"

#include <algorithm>

#include "UPnPCore/UPnPText.hpp"

namespace vantely {
namespace {

std::string lowerCased(std::string text) {
    // Changes ASCII letters alone, so the result does not depend on the locale.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; });
    return text;
}

[[noreturn]] void invalid(std::string_view name, std::string value) {
    raiseError(UPnPDecodeError{UPnPDecodeError::Kind::invalid, std::string(name), std::move(value)});
}

}  // namespace

std::optional<std::string> SOAPArguments::operator[](std::string_view name) const {
    auto found = values_.find(name);
    if (found == values_.end()) return std::nullopt;
    return found->second;
}

std::string SOAPArguments::string(std::string_view name) const {
    auto value = (*this)[name];
    if (!value) raiseError(UPnPDecodeError{UPnPDecodeError::Kind::missing, std::string(name), {}});
    return std::move(*value);
}

std::uint64_t SOAPArguments::integer(std::string_view name, std::uint64_t maximum) const {
    auto text = trimmedText(string(name));
    // Without this check, blank text would pass the loop and read as 0.
    if (text.empty()) invalid(name, std::move(text));
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') invalid(name, std::move(text));
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so nothing wraps. With a maximum of 255 and 25 read so far, a
        // 5 passes because 250 / 10 is 25, while a 6 fails because 249 / 10 is 24.
        if (value > (maximum - digit) / 10) invalid(name, std::move(text));
        value = value * 10 + digit;
    }
    return value;
}

bool SOAPArguments::boolean(std::string_view name) const {
    auto text = lowerCased(trimmedText(string(name)));
    if (text == "1" || text == "true" || text == "yes") return true;
    if (text == "0" || text == "false" || text == "no") return false;
    invalid(name, std::move(text));
}

}  // namespace vantely
