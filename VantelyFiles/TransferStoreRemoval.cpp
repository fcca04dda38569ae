#include "VantelyFiles/TransferStoreRemoval.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace vantely::transfer_store {
namespace {

constexpr int folderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

bool isDotOrDotDot(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

void removeContents(int folder) noexcept {
    // The listing gets a descriptor of its own: closedir closes it.
    const int listed = ::openat(folder, ".", folderFlags);
    if (listed < 0) return;
    std::unique_ptr<DIR, int (*)(DIR*)> listing(::fdopendir(listed), ::closedir);
    if (!listing) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(listing.get()))
        if (!isDotOrDotDot(entry->d_name)) removeEntry(folder, entry->d_name);
}

void removeEntry(int parent, const char* name) noexcept {
    // unlinkat without AT_REMOVEDIR removes a file or a link itself; Linux
    // answers EISDIR for a folder, which is emptied first.
    if (::unlinkat(parent, name, 0) == 0 || errno != EISDIR) return;
    const int folder = ::openat(parent, name, folderFlags);
    if (folder < 0) return;
    removeContents(folder);
    ::close(folder);
    ::unlinkat(parent, name, AT_REMOVEDIR);
}

void removePath(const std::filesystem::path& path) noexcept {
    try {
        const std::filesystem::path parent = path.parent_path();
        const std::filesystem::path name = path.filename();
        if (name.empty()) return;
        const int folder = ::open(parent.c_str(), folderFlags);
        if (folder < 0) return;
        removeEntry(folder, name.c_str());
        ::close(folder);
    } catch (...) {
        // Out of memory for the path: the removal is best effort.
    }
}

}  // namespace vantely::transfer_store
