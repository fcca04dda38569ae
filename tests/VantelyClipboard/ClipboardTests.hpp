#pragma once

// What the clipboard tests share: a private cache folder for the process's
// transfer store, owned files of given bytes or sizes, and the store's
// listing once its removals have run.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "VantelyFiles/OwnedFile.hpp"
#include "VantelyFiles/OwnedFileSink.hpp"
#include "VantelyFiles/TransferStorage.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/PrivateCacheHome.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::clipboard_tests {

namespace fs = std::filesystem;

inline std::shared_ptr<OwnedFile> ownedFileHolding(std::string_view bytes) {
    OwnedFileSink sink(static_cast<std::int64_t>(bytes.size()));
    sink.write(viewOf(bytes));
    return sink.finish();
}

/// An owned file of `size` zero bytes, written a mebibyte at a time.
inline std::shared_ptr<OwnedFile> ownedFileOfSize(std::int64_t size) {
    const Bytes block(std::size_t{1} << 20, 0);
    OwnedFileSink sink(size);
    for (std::int64_t left = size; left > 0;) {
        const auto count = std::min<std::int64_t>(left, static_cast<std::int64_t>(block.size()));
        sink.write(ByteView(block.data(), static_cast<std::size_t>(count)));
        left -= count;
    }
    return sink.finish();
}

inline std::string fileContents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

/// The names in the process's store besides its lease, once every removal
/// queued so far has run.
inline std::set<std::string> settledStoreEntries() {
    testing::runToEnd(TransferStorage::settle(std::chrono::minutes(1)));
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(TransferStorage::shared()->directory()))
        if (entry.path().filename() != "lease") names.insert(entry.path().filename().string());
    return names;
}

}  // namespace vantely::clipboard_tests
