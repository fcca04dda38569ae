/*
 * Decides which byte strings may become a remote path or a transferred name. A path is refused
 * whole or kept unchanged; it is walked piece by piece only to find dot pieces, while a name must
 * pass the stricter component rule.
 */
#include "VantelyFiles/RemoteFilePath.hpp"

#include <algorithm>
#include <ostream>

#include "Platform/Text/Unicode.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely {
namespace {

bool holdsTransferControlByte(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20; the cast makes it 195.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

bool isDotPathPiece(std::string_view piece) { return piece == "." || piece == ".."; }

bool holdsDotPathPiece(std::string_view path) {
    while (true) {
        // For "/a/.." the pieces are "", "a" and "..". The last has no slash after it, so `slash`
        // is npos and substr takes the whole rest.
        auto slash = path.find('/');
        if (isDotPathPiece(path.substr(0, slash))) return true;
        if (slash == std::string_view::npos) return false;
        path.remove_prefix(slash + 1);
    }
}

}  // namespace

RemoteFilePath RemoteFilePath::create(std::string path) {
    const bool valid = path.starts_with('/') && path.size() <= maximumPathBytes && !holdsTransferControlByte(path) &&
                       !holdsDotPathPiece(path) && text::isValidUTF8(path);
    if (!valid) throw Failure(RemoteFileTransferError::invalidPath);
    return RemoteFilePath(std::move(path));
}

bool RemoteFilePath::isValidComponent(std::string_view name) {
    // Names reach this code from readdir and from the remote side as bytes:
    // one that is not text has no folded key to compare, so it is no name.
    return !name.empty() && !isDotPathPiece(name) && name.size() <= maximumComponentBytes &&
           name.find_first_of("/\\:") == std::string_view::npos && !holdsTransferControlByte(name) &&
           text::isValidUTF8(name);
}

std::ostream& operator<<(std::ostream& out, const RemoteFilePath&) { return out << "RemoteFilePath(redacted)"; }
void PrintTo(const RemoteFilePath& value, std::ostream* out) { *out << value; }

}  // namespace vantely
