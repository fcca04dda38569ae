#pragma once

#include <cstdint>
#include <iosfwd>
#include <utility>
#include <vector>

#include "VantelyClipboard/RemoteClipboardRepresentation.hpp"

namespace vantely {

/// A whole clipboard: its items in clipboard order, each the list of the
/// representations it offers in the order given, and the bytes of all of
/// them together. Holds its owned files alive. Prints only
/// "RemoteClipboardContent(redacted)".
class RemoteClipboardContent {
public:
    using Item = std::vector<RemoteClipboardRepresentation>;

    /// Checks, in this order, failing with
    /// `Failure<RemoteClipboardTransferError>` at the first breach:
    /// 1 to RemoteClipboardLimits::maximumItems items, none empty, at most
    /// maximumRepresentations in all (invalidContent); then item by item, no
    /// type identifier twice in the item (invalidContent), and representation
    /// by representation, the running total within maximumBytes (tooLarge,
    /// at the representation that crosses it).
    static RemoteClipboardContent create(std::vector<Item> items);

    const std::vector<Item>& items() const { return items_; }
    std::int64_t byteCount() const { return byteCount_; }

private:
    RemoteClipboardContent(std::vector<Item> items, std::int64_t byteCount)
        : items_(std::move(items)), byteCount_(byteCount) {}

    std::vector<Item> items_;
    std::int64_t byteCount_;
};

std::ostream& operator<<(std::ostream& out, const RemoteClipboardContent&);
void PrintTo(const RemoteClipboardContent& value, std::ostream* out);

}  // namespace vantely
