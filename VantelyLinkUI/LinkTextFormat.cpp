/*
 * Expands the positional specifiers of a text and checks each against the type its argument holds.
 * `formatLinkText` copies the plain stretches and hands what follows a percent sign to
 * `appendLinkTextSpecifier`, which takes one specifier off the front. The parsing helpers share
 * that convention: they advance the caller's view past what they accept. One failure drops the
 * whole result, so a half-filled text is never returned.
 */
#include "VantelyLinkUI/LinkTextFormat.hpp"

#include <array>
#include <charconv>
#include <cstddef>
#include <system_error>

namespace vantely {
namespace {

constexpr std::size_t linkTextMaximumPrecision = 17;
constexpr std::size_t linkTextDefaultPrecision = 6;
// Room for the longest fixed-point double: 309 integer digits, a sign, the
// point and the most digits after it.
constexpr std::size_t linkTextNumberRoom = 400;

// The decimal number at the front of `text`, consumed; nothing when there is
// no digit or the number is above `limit`.
std::optional<std::size_t> takeLinkTextNumber(std::string_view& text, std::size_t limit) {
    std::size_t value = 0;
    std::size_t digits = 0;
    while (!text.empty() && text.front() >= '0' && text.front() <= '9') {
        const auto digit = static_cast<std::size_t>(text.front() - '0');
        // Tested before computing, so the value neither passes the limit nor wraps. With limit 17
        // and value 1, digit 7 fits because (17 - 7) / 10 = 1, while 8 fails because (17 - 8) / 10
        // = 0. The first test keeps `limit - digit` from wrapping below zero.
        if (digit > limit || value > (limit - digit) / 10) {
            // Digits taken so far stay consumed; the callers give up on failure, so nothing reads
            // the text again.
            return std::nullopt;
        }
        value = value * 10 + digit;
        text.remove_prefix(1);
        ++digits;
    }
    if (digits == 0) {
        return std::nullopt;
    }
    return value;
}

bool takeLinkTextCharacter(std::string_view& text, char expected) {
    if (text.empty() || text.front() != expected) {
        return false;
    }
    text.remove_prefix(1);
    return true;
}

bool appendLinkTextInteger(std::string& out, std::int64_t value) {
    std::array<char, linkTextNumberRoom> room{};
    const auto [end, error] = std::to_chars(room.data(), room.data() + room.size(), value);
    if (error != std::errc{}) {
        return false;
    }
    out.append(room.data(), end);
    return true;
}

bool appendLinkTextDouble(std::string& out, double value, std::size_t precision) {
    std::array<char, linkTextNumberRoom> room{};
    const auto [end, error] = std::to_chars(room.data(), room.data() + room.size(), value,
                                            std::chars_format::fixed, static_cast<int>(precision));
    if (error != std::errc{}) {
        return false;
    }
    // `to_chars` writes no terminator, so the end pointer marks the length. It also ignores the
    // locale: the decimal mark is a point.
    out.append(room.data(), end);
    return true;
}

// One specifier after its `%`, consumed and appended; false when it is not
// one this format knows or does not fit its argument.
bool appendLinkTextSpecifier(std::string& out, std::string_view& text, std::span<const LinkTextArgument> arguments) {
    if (takeLinkTextCharacter(text, '%')) {
        out.push_back('%');
        return true;
    }
    // With the argument count as the limit, a position past the last argument already fails here.
    // Ruling out 0 then keeps the index below in range, also when there are no arguments.
    const auto position = takeLinkTextNumber(text, arguments.size());
    if (!position || *position == 0 || !takeLinkTextCharacter(text, '$')) {
        return false;
    }
    const auto& argument = arguments[*position - 1];
    if (takeLinkTextCharacter(text, '@')) {
        const auto* string = std::get_if<std::string>(&argument);
        if (string == nullptr) {
            return false;
        }
        out.append(*string);
        return true;
    }
    if (takeLinkTextCharacter(text, 'd')) {
        const auto* integer = std::get_if<std::int64_t>(&argument);
        return integer != nullptr && appendLinkTextInteger(out, *integer);
    }
    auto precision = std::optional<std::size_t>(linkTextDefaultPrecision);
    if (takeLinkTextCharacter(text, '.')) {
        // A point without digits leaves this empty, so `%1$.f` is refused instead of getting the
        // default precision.
        precision = takeLinkTextNumber(text, linkTextMaximumPrecision);
    }
    if (!precision || !takeLinkTextCharacter(text, 'f')) {
        return false;
    }
    const auto* number = std::get_if<double>(&argument);
    return number != nullptr && appendLinkTextDouble(out, *number, *precision);
}

}  // namespace

std::optional<std::string> formatLinkText(std::string_view format, std::span<const LinkTextArgument> arguments) {
    std::string out;
    out.reserve(format.size());
    while (!format.empty()) {
        const auto percent = format.find('%');
        // Without another percent sign `percent` is `npos`, and `substr` takes the whole rest.
        out.append(format.substr(0, percent));
        if (percent == std::string_view::npos) {
            break;
        }
        format.remove_prefix(percent + 1);
        // Only the format is scanned, so a percent sign inside an inserted string is copied as
        // plain text.
        if (!appendLinkTextSpecifier(out, format, arguments)) {
            return std::nullopt;
        }
    }
    return out;
}

}  // namespace vantely
