#include "VantelyFiles/RemoteFileExport.hpp"

#include <cstdio>
#include <ostream>
#include <utility>

#include "VantelyFiles/TransferStorage.hpp"

namespace vantely {

RemoteFileExport::RemoteFileExport(std::filesystem::path url, std::int64_t byteCount, std::filesystem::path directory)
    : url_(std::move(url)), byteCount_(byteCount), directory_(std::move(directory)) {}

RemoteFileExport::~RemoteFileExport() {
    // Moved aside at once, so the exported path is gone when this returns;
    // the removal itself waits on the reclaimer.
    std::filesystem::path released = directory_;
    released += ".released";
    TransferStorage::reclaim(std::rename(directory_.c_str(), released.c_str()) == 0 ? released : directory_);
}

std::ostream& operator<<(std::ostream& out, const RemoteFileExport&) { return out << "RemoteFileExport(redacted)"; }
void PrintTo(const RemoteFileExport& value, std::ostream* out) { *out << value; }

}  // namespace vantely
