#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace vantely {

/// An absolute path on the remote computer. Prints only "RemoteFilePath(redacted)".
class RemoteFilePath {
public:
    /// The longest path, in UTF-8 bytes; also the longest relative path of
    /// an entry inside a transferred tree.
    static constexpr std::size_t maximumPathBytes = 1023;
    /// The longest name of one path component, in UTF-8 bytes.
    static constexpr std::size_t maximumComponentBytes = 255;

    /// Fails with `Failure<RemoteFileTransferError>` `invalidPath` unless the
    /// path begins with "/", has at most 1023 bytes, holds no byte below 0x20
    /// and no 0x7F, no piece between slashes is "." or "..", and it is
    /// well-formed UTF-8. Empty pieces pass ("/", "/a//b/"), and pieces are
    /// not held to the name rule: the remote side resolves the path whole.
    static RemoteFilePath create(std::string path);

    /// The rule for one transferred or dragged name: not empty, not "." or
    /// "..", at most 255 bytes, no "/", "\" or ":", no byte below 0x20 and no
    /// 0x7F, well-formed UTF-8. A leading dot is an ordinary name.
    static bool isValidComponent(std::string_view name);

    const std::string& path() const { return path_; }

    friend bool operator==(const RemoteFilePath&, const RemoteFilePath&) = default;

private:
    explicit RemoteFilePath(std::string path) : path_(std::move(path)) {}

    std::string path_;
};

std::ostream& operator<<(std::ostream& out, const RemoteFilePath&);
void PrintTo(const RemoteFilePath& value, std::ostream* out);

}  // namespace vantely
