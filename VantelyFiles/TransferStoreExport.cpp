/*
 * Judges export names and sets the permissions of exported folders and files, reporting a failed
 * system call with its errno.
 */
#include "VantelyFiles/TransferStoreExport.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace vantely::transfer_store {

bool isExportName(std::string_view name, std::size_t maximumBytes) {
    if (name.empty() || name == "." || name == ".." || name.size() > maximumBytes) return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative and
        // count as below 0x20.
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
    });
}

// A folder already at the path fails with EEXIST and keeps its mode, as chmod is then skipped.
void makeExportFolder(const std::filesystem::path& path) {
    // The mode is set again by name: the umask may have taken bits away.
    if (::mkdir(path.c_str(), 0700) != 0 || ::chmod(path.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "make an export folder");
}

void makeReadOnly(const std::filesystem::path& path) {
    if (::chmod(path.c_str(), 0400) != 0)
        throw std::system_error(errno, std::generic_category(), "make an exported file read-only");
}

}  // namespace vantely::transfer_store
