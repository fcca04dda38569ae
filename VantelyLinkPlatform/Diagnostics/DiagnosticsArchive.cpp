#include "VantelyLinkPlatform/Diagnostics/DiagnosticsArchive.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <system_error>

#include "Platform/Archive/ZipArchiveWriter.hpp"
#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/PrivateFile.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFailure.hpp"
#include "VantelyLinkPlatform/Diagnostics/DiagnosticsJournalFiles.hpp"

namespace vantely {
namespace {

constexpr std::string_view archiveFolder = "Vantely Link Diagnostics/";
constexpr mode_t archiveFolderMode = 0700, archiveFileMode = 0600;

ByteView archiveBytesOf(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

/// A journal file's bytes, or nothing when it does not exist (or vanished
/// while it was looked for: the other role may be rotating).
std::optional<Bytes> readJournalCopy(int directory, const std::string& name) {
    files::OwnedDescriptor file;
    try {
        file = files::openPrivateFile(directory, name, files::PrivateFileAccess::read);
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return std::nullopt;
        throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::readNoPermission, failure.what());
    }
    try {
        return files::readUpTo(file.get(), largestJournalFile);
    } catch (const std::system_error& failure) {
        throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::readUnknown, failure.what());
    }
}

files::OwnedDescriptor openDestinationFolder(const std::filesystem::path& destination) {
    const auto folder = destination.has_parent_path() ? destination.parent_path() : std::filesystem::path(".");
    files::OwnedDescriptor opened(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!opened.isOpen()) throw std::system_error(errno, std::generic_category(), folder.string());
    return opened;
}

}  // namespace

std::string currentJournalRecords(std::string_view contents) {
    std::string copy;
    while (!contents.empty()) {
        const auto end = contents.find('\n');
        const auto line = contents.substr(0, end);
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);
        if (line.empty()) continue;
        auto record = decodeJournalLine(line);
        if (!record || record->schema != DiagnosticsJournalRecord::currentSchema) continue;
        // Written afresh a record may grow ("0" becomes "0.0"): one that no
        // longer fits a journal line is left out like any other.
        auto fresh = encodeJournalLine(*record);
        if (fresh.size() <= DiagnosticsJournalRecord::longestLine) copy += fresh;
    }
    return copy;
}

void writeDiagnosticsArchive(int journalDirectory, std::int64_t filesPerRole, std::string_view summaryJSON,
                             const std::filesystem::path& destination) {
    const auto now = std::time(nullptr);
    archive::ZipArchiveWriter zip;
    const std::string folder(archiveFolder);
    zip.addFolder(folder, archiveFolderMode, now);
    zip.addFile(folder + "summary.json", archiveBytesOf(summaryJSON), archiveFileMode, now);
    for (auto role : allCases<DiagnosticsJournalRole>()) {
        for (std::int64_t index = 0; index < filesPerRole; ++index) {
            const auto name = journalFileName(role, index);
            auto contents = readJournalCopy(journalDirectory, name);
            if (!contents) continue;
            const auto copy = currentJournalRecords(textOf(*contents));
            zip.addFile(folder + name, archiveBytesOf(copy), archiveFileMode, now);
        }
    }
    zip.addFile(folder + "README.txt", archiveBytesOf(diagnosticsArchiveReadme), archiveFileMode, now);
    const auto archive = zip.finish();
    const auto destinationFolder = openDestinationFolder(destination);
    files::replaceFile(destinationFolder.get(), destination.filename().string(), archive, archiveFileMode);
}

}  // namespace vantely
