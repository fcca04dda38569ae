#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantely {

/// An absolute URL (RFC 3986), parsed strictly: characters outside the RFC's
/// sets, malformed percent escapes and malformed authorities are refused
/// rather than repaired, since links arrive from other people.
class URL {
public:
    /// The longest text `parse` reads (links, the longest URLs anyone hands
    /// the system, have at most this many bytes); longer text is refused
    /// before any of it is copied.
    static constexpr std::size_t maximumLength = 2048;

    static std::optional<URL> parse(std::string_view text);

    /// The text as given.
    const std::string& absoluteString() const { return text_; }
    /// Lower case.
    const std::string& scheme() const { return scheme_; }
    /// Without IPv6 brackets; empty when the URL has no authority.
    const std::string& host() const { return host_; }
    bool hasAuthority() const { return hasAuthority_; }
    /// Present when the authority names a port, even an empty one.
    const std::optional<std::string>& portText() const { return port_; }
    /// The numeric port; nothing when absent or not a number up to 65535.
    std::optional<std::uint16_t> port() const;
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& password() const { return password_; }
    /// Percent-decoded.
    const std::string& path() const { return path_; }
    /// As written (not decoded); present even when empty.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    /// The path's last segment, percent-decoded.
    std::string lastPathComponent() const;

private:
    std::string text_;
    std::string scheme_;
    bool hasAuthority_ = false;
    std::optional<std::string> user_;
    std::optional<std::string> password_;
    std::string host_;
    std::optional<std::string> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

}  // namespace vantely
