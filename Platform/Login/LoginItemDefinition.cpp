/*
 * Checks that a definition can be written as the text of a registration before any text is made
 * from it. The entry point walks the fields in turn and hands each to a check for its kind: unit
 * name, variable name, or single line of UTF-8. The first value that fails throws, so later fields
 * go unexamined.
 */
#include "Platform/Login/LoginItemDefinition.hpp"

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace vantely::login {
namespace {

/// The length of the UTF-8 sequence that `lead` starts, or 0 for a byte no
/// sequence starts with.
std::size_t definitionSequenceLength(unsigned char lead) {
    // 0x80 to 0xBF only continue a sequence, 0xC0 and 0xC1 could only start overlong forms, and
    // 0xF5 upwards would pass U+10FFFF; all of these give 0.
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

/// Whether `text` is UTF-8 without overlong forms, surrogates or values past U+10FFFF.
bool definitionIsUTF8(std::string_view text) {
    for (std::size_t index = 0; index < text.size();) {
        auto lead = static_cast<unsigned char>(text[index]);
        std::size_t length = definitionSequenceLength(lead);
        // The second test catches a sequence cut off by the end of the text and keeps the reads
        // below in bounds.
        if (length == 0 || index + length > text.size()) return false;
        for (std::size_t next = 1; next < length; ++next)
            if ((static_cast<unsigned char>(text[index + next]) & 0xC0) != 0x80) return false;
        if (length > 1) {
            auto second = static_cast<unsigned char>(text[index + 1]);
            // The lead byte alone cannot rule these out: E0 9F BF would be an overlong U+07FF, ED
            // A0 80 the surrogate U+D800, F0 8F BF BF an overlong U+FFFF, and F4 90 80 80 would be
            // U+110000.
            if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
                (lead == 0xF4 && second > 0x8F))
                return false;
        }
        index += length;
    }
    return true;
}

void requireOneLine(std::string_view value, std::string_view what) {
    // The cast matters where char is signed: bytes from 0x80 up would be negative there, and
    // accented letters would be refused as control characters. An empty value passes.
    for (char c : value)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            throw std::invalid_argument(std::string(what) + " holds a control character");
    if (!definitionIsUTF8(value)) throw std::invalid_argument(std::string(what) + " is not UTF-8");
}

void requireNonEmptyLine(std::string_view value, std::string_view what) {
    if (value.empty()) throw std::invalid_argument(std::string(what) + " is empty");
    requireOneLine(value, what);
}

bool definitionIsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool definitionIsDigit(char c) { return c >= '0' && c <= '9'; }

void requireUnitName(std::string_view name) {
    // Room for ".service" within the 255 bytes of a file name.
    if (name.empty() || name.size() > 240) throw std::invalid_argument("the unit name is empty or too long");
    // The name becomes a file name as it is, so leaving out "/" also keeps the file in its folder.
    for (char c : name)
        if (!definitionIsLetter(c) && !definitionIsDigit(c) &&
            std::string_view(":_.-").find(c) == std::string_view::npos)
            throw std::invalid_argument("the unit name holds a character a unit name cannot");
}

void requireVariableName(std::string_view name) {
    // The emptiness test comes first because front() needs at least one character.
    bool valid = !name.empty() && !definitionIsDigit(name.front());
    for (char c : name) valid = valid && (definitionIsLetter(c) || definitionIsDigit(c) || c == '_');
    if (!valid) throw std::invalid_argument("not a variable name: " + std::string(name));
}

}  // namespace

void requireRepresentable(const LoginItemDefinition& definition) {
    requireUnitName(definition.unitName);
    requireNonEmptyLine(definition.description, "the description");
    requireNonEmptyLine(definition.autostartName, "the autostart name");
    // An empty path is not absolute, so this refuses it too.
    if (!definition.executable.is_absolute()) throw std::invalid_argument("the executable path is not absolute");
    requireOneLine(definition.executable.native(), "the executable path");
    for (const auto& argument : definition.arguments) requireOneLine(argument, "an argument");
    for (const auto& variable : definition.environment) {
        // The name is checked before the value, whose error message quotes it. Empty values and
        // arguments are allowed.
        requireVariableName(variable.name);
        requireOneLine(variable.value, "the value of " + variable.name);
    }
}

}  // namespace vantely::login
