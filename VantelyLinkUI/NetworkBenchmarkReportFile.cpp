/*
 * Splits the target into folder and name and replaces the name relative to the opened folder.
 */
#include "VantelyLinkUI/NetworkBenchmarkReportFile.hpp"

#include <fcntl.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely {

void writeNetworkBenchmarkReportFile(const std::filesystem::path& file, ByteView data) {
    const auto name = file.filename().string();
    // A path such as "reports/" has an empty file name and names a folder, so it is refused before
    // anything is opened.
    if (name.empty() || name == "." || name == "..")
        throw std::system_error(std::make_error_code(std::errc::is_a_directory), "exporting the report");
    // A bare "report.json" has no parent path, and opening an empty path would fail, so the
    // current folder is named explicitly.
    const auto folder = file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
    files::OwnedDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen()) throw std::system_error(errno, std::generic_category(), "opening the report's folder");
    files::replaceFile(directory.get(), name, data, 0600);
}

}  // namespace vantely
