/*
 * Ties a stored file's life to its object: the constructor takes over the file's path, and the
 * destructor hands that path back for removal.
 */
#include "VantelyFiles/OwnedFile.hpp"

#include <ostream>
#include <utility>

#include "VantelyFiles/TransferStorage.hpp"

namespace vantely {

OwnedFile::OwnedFile(std::filesystem::path url, std::int64_t byteCount)
    : url_(std::move(url)), byteCount_(byteCount) {}

OwnedFile::~OwnedFile() { TransferStorage::reclaim(url_); }

std::ostream& operator<<(std::ostream& out, const OwnedFile&) { return out << "OwnedFile(redacted)"; }
void PrintTo(const OwnedFile& value, std::ostream* out) { *out << value; }

}  // namespace vantely
