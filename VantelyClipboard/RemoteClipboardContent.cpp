/*
 * Builds a clipboard content only after its counts, types and sizes have been checked, so what
 * create returns is within the limits. The counts come first, before the walk over types and file
 * sizes, and a breach leaves through refuse as an exception.
 */
#include "VantelyClipboard/RemoteClipboardContent.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <string_view>

#include "VantelyClipboard/RemoteClipboardLimits.hpp"
#include "VantelyClipboard/RemoteClipboardTransferError.hpp"
#include "VantelyFiles/OwnedFile.hpp"

namespace vantely {
namespace {

[[noreturn]] void refuse(RemoteClipboardTransferError code) { throw RemoteClipboardTransferFailure(code); }

// insert reports false for a type already seen, which ends the search at the first repeat. The set
// is new for each item, so two items may offer the same type.
bool offersATypeTwice(const RemoteClipboardContent::Item& item) {
    std::set<std::string_view> seen;
    return std::any_of(item.begin(), item.end(), [&](const RemoteClipboardRepresentation& representation) {
        return !seen.insert(representation.typeIdentifier()).second;
    });
}

}  // namespace

RemoteClipboardContent RemoteClipboardContent::create(std::vector<Item> items) {
    if (items.empty() || items.size() > RemoteClipboardLimits::maximumItems)
        refuse(RemoteClipboardTransferError::invalidContent);
    std::size_t representations = 0;
    for (const auto& item : items) {
        if (item.empty()) refuse(RemoteClipboardTransferError::invalidContent);
        representations += item.size();
    }
    if (representations > RemoteClipboardLimits::maximumRepresentations)
        refuse(RemoteClipboardTransferError::invalidContent);
    std::int64_t total = 0;
    for (const auto& item : items) {
        if (offersATypeTwice(item)) refuse(RemoteClipboardTransferError::invalidContent);
        for (const auto& representation : item) {
            const auto bytes = representation.file()->byteCount();
            // Comparing with the remaining room avoids overflow in the sum. With 10 bytes left, a
            // file of 10 passes and one of 11 is refused.
            if (bytes > RemoteClipboardLimits::maximumBytes - total) refuse(RemoteClipboardTransferError::tooLarge);
            total += bytes;
        }
    }
    return RemoteClipboardContent(std::move(items), total);
}

std::ostream& operator<<(std::ostream& out, const RemoteClipboardContent&) {
    return out << "RemoteClipboardContent(redacted)";
}
// GoogleTest looks for this name when it prints a value; going through operator<< keeps the
// redacted text there too.
void PrintTo(const RemoteClipboardContent& value, std::ostream* out) { *out << value; }

}  // namespace vantely
