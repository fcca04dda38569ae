#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Platform/Core/Bytes.hpp"
#include "UPnPCore/HTTPHeaders.hpp"

// The line readers that the HTTP response parser and the SSDP response reader
// share. Each takes one line without its line end.

namespace vantely {

struct HTTPStatusLine {
    std::int64_t code = 0;
    std::string reason;

    /// "HTTP/" in upper case, a version up to the first space, one or more
    /// spaces, exactly three digits from 100 to 599, then the end or a space
    /// and the reason (trimmed).
    static std::optional<HTTPStatusLine> parse(ByteView line);

    bool operator==(const HTTPStatusLine&) const = default;
};

/// Adds one header line to `fields`: a line starting with a space or tab
/// continues the last field's value (RFC 9112 section 5.2 obsolete folding);
/// otherwise the line is split at its first colon into a trimmed name and
/// value. Empty lines, lines without a colon or with an empty name, and a
/// continuation before any field change nothing.
void appendHeaderLine(ByteView line, HTTPHeaderFields& fields);

}  // namespace vantely
