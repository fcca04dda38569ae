#include "VantelyFiles/TransferTreeListing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>
#include <utility>

#include "Platform/Text/Unicode.hpp"
#include "VantelyFiles/RemoteFileTransferError.hpp"

namespace vantely::transfer_tree {
namespace {

[[noreturn]] void refuseListing(RemoteFileTransferError code) { throw RemoteFileTransferFailure(code); }

void checkListingCancellation(const runtime::CancellationToken& task) {
    if (task.isCancelled()) refuseListing(RemoteFileTransferError::cancelled);
}

struct ListingStreamCloser {
    void operator()(DIR* stream) const { ::closedir(stream); }
};

/// A stream on a duplicate of `directory`, so closing it leaves the caller's
/// descriptor open, positioned at the start whatever was read before.
std::unique_ptr<DIR, ListingStreamCloser> openListingStream(int directory) {
    const int duplicate = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (duplicate < 0) refuseListing(RemoteFileTransferError::storageFailure);
    DIR* stream = ::fdopendir(duplicate);
    if (stream == nullptr) {
        ::close(duplicate);
        refuseListing(RemoteFileTransferError::storageFailure);
    }
    ::rewinddir(stream);
    return std::unique_ptr<DIR, ListingStreamCloser>(stream);
}

/// Code-point order of the NFC forms (UTF-8 byte order is code-point order),
/// the raw bytes breaking ties so the order never depends on readdir's.
void sortByComposedName(std::vector<std::string>& names) {
    std::vector<std::pair<std::string, std::string>> keyed;
    keyed.reserve(names.size());
    for (auto& name : names) keyed.emplace_back(text::canonicalComposition(name), std::move(name));
    std::sort(keyed.begin(), keyed.end());
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = std::move(keyed[i].second);
}

}  // namespace

std::vector<std::string> listNames(int directory, std::int64_t remainingItems, const runtime::CancellationToken& task) {
    auto stream = openListingStream(directory);
    checkListingCancellation(task);
    std::vector<std::string> names;
    while (true) {
        errno = 0;
        const dirent* entry = ::readdir(stream.get());
        if (entry == nullptr) break;
        const std::string_view name(entry->d_name);
        if (!text::isValidUTF8(name)) refuseListing(RemoteFileTransferError::invalidPath);
        if (name != "." && name != "..") {
            // A directory holding more than the tree may still take fails
            // before any of its children is looked at.
            if (static_cast<std::int64_t>(names.size()) >= remainingItems)
                refuseListing(RemoteFileTransferError::tooLarge);
            names.emplace_back(name);
        }
        checkListingCancellation(task);
    }
    if (errno != 0) refuseListing(RemoteFileTransferError::storageFailure);
    sortByComposedName(names);
    return names;
}

}  // namespace vantely::transfer_tree
