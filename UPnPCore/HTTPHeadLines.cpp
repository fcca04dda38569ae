/*
 * Turns single head lines into a status line or header fields. A status line must fit its pattern
 * or the result is empty, while a header line that cannot be used is skipped and leaves the list
 * as it was.
 */
#include "UPnPCore/HTTPHeadLines.hpp"

#include <algorithm>

#include "UPnPCore/UPnPText.hpp"

namespace vantely {

std::optional<HTTPStatusLine> HTTPStatusLine::parse(ByteView line) {
    auto text = textOf(line);
    if (!text.starts_with("HTTP/")) return std::nullopt;
    auto space = text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    auto rest = text.substr(space);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    // "HTTP/1.1 200 OK" leaves "200 OK" here, giving code 200 and reason "OK"; "2000" fails below
    // because a fourth digit is not a space.
    if (rest.size() < 3) return std::nullopt;
    std::int64_t code = 0;
    for (char c : rest.substr(0, 3)) {
        if (c < '0' || c > '9') return std::nullopt;
        code = code * 10 + (c - '0');
    }
    if (code < 100 || code > 599) return std::nullopt;
    auto reason = rest.substr(3);
    if (!reason.empty() && reason.front() != ' ') return std::nullopt;
    return HTTPStatusLine{code, trimmedText(reason)};
}

void appendHeaderLine(ByteView line, HTTPHeaderFields& fields) {
    if (line.empty()) return;
    // Tested before the colon search, so a folded line such as " a:b" extends the last value
    // instead of starting a field.
    if (line.front() == ' ' || line.front() == '\t') {
        if (fields.empty()) return;
        fields.back().value += ' ';
        fields.back().value += trimmedText(line);
        return;
    }
    auto colon = std::find(line.begin(), line.end(), std::uint8_t(':'));
    if (colon == line.end()) return;
    auto split = static_cast<std::size_t>(colon - line.begin());
    auto name = trimmedText(line.first(split));
    if (name.empty()) return;
    fields.push_back({std::move(name), trimmedText(line.subspan(split + 1))});
}

}  // namespace vantely
