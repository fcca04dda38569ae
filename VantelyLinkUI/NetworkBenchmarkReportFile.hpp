#pragma once

#include <filesystem>

#include "Platform/Core/Bytes.hpp"

namespace vantely {

/// Writes an exported report to `file` whole (mode 0600), replacing what has
/// that name: a reader finds the old file or the new one, and a failure
/// leaves no temporary file. Throws std::system_error.
void writeNetworkBenchmarkReportFile(const std::filesystem::path& file, ByteView data);

}  // namespace vantely
