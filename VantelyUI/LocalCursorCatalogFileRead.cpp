#include "VantelyUI/LocalCursorCatalogFileRead.hpp"

#include <fstream>

namespace vantely {

std::optional<Bytes> readLocalCursorCatalogFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) return std::nullopt;
    Bytes bytes(limit);
    stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    if (stream.bad()) return std::nullopt;
    bytes.resize(static_cast<std::size_t>(stream.gcount()));
    return bytes;
}

std::optional<Bytes> readWholeLocalCursorCatalogFile(const std::filesystem::path& path, std::size_t limit) {
    // One byte past the limit tells a file of exactly `limit` from a longer one.
    auto bytes = readLocalCursorCatalogFile(path, limit + 1);
    if (!bytes || bytes->size() > limit) return std::nullopt;
    return bytes;
}

}  // namespace vantely
