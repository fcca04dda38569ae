#pragma once

// What the transfer store's tests share: files of a given size, the
// process's store as a listing, and waiting for its queues.

#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "VantelyFiles/TransferStorage.hpp"
#include "tests/support/Await.hpp"

namespace vantely::transfer_storage_tests {

namespace fs = std::filesystem;

/// Writes `size` bytes of a repeating pattern to `path`.
inline void writePatternFile(const fs::path& path, std::int64_t size) {
    std::ofstream file(path, std::ios::binary);
    for (std::int64_t index = 0; index < size; ++index) file.put(static_cast<char>('a' + index % 23));
}

inline std::string fileContents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline mode_t permissionsOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

/// The names in the process's store besides its lease.
inline std::set<std::string> storeEntries() {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(TransferStorage::shared()->directory()))
        if (entry.path().filename() != "lease") names.insert(entry.path().filename().string());
    return names;
}

/// Waits until every removal queued so far has run.
inline void settleStore() { testing::runToEnd(TransferStorage::settle(std::chrono::seconds(60))); }

}  // namespace vantely::transfer_storage_tests
