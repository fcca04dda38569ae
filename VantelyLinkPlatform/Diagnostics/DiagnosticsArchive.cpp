#include "VantelyLinkPlatform/Diagnostics/DiagnosticsArchive.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <system_error>
#include <vector>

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

/// Passes over a role's files before an export gives up: each pass spoiled
/// by a rotation, which comes once per full file of the other role.
constexpr int journalViewPasses = 1000;

/// A journal file as it was opened: closed when it did not exist (or
/// vanished while it was looked for: the other role may be rotating).
struct OpenedJournalFile {
    std::string name;
    files::OwnedDescriptor file;
};

files::OwnedDescriptor openJournalCopy(int directory, const std::string& name) {
    try {
        return files::openPrivateFile(directory, name, files::PrivateFileAccess::read);
    } catch (const std::system_error& failure) {
        if (failure.code() == std::errc::no_such_file_or_directory) return {};
        throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::readNoPermission, failure.what());
    }
}

/// Whether `name` is still the file that was opened, or still missing.
bool stillNames(int directory, const OpenedJournalFile& opened) {
    struct stat now {};
    if (::fstatat(directory, opened.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return !opened.file.isOpen();
    struct stat held {};
    return opened.file.isOpen() && ::fstat(opened.file.get(), &held) == 0 && held.st_dev == now.st_dev &&
           held.st_ino == now.st_ino;
}

/// The role's files as one view: all opened, then each name checked to be
/// still the file it gave. A rotation in between moved files from one name
/// to the next (the same records under two names, others under none), so
/// the view starts over. An open file keeps its inode, so no new file can
/// pass for it.
std::vector<OpenedJournalFile> openRoleView(int directory, DiagnosticsJournalRole role, std::int64_t filesPerRole) {
    for (int pass = 0; pass < journalViewPasses; ++pass) {
        std::vector<OpenedJournalFile> view;
        for (std::int64_t index = 0; index < filesPerRole; ++index) {
            auto name = journalFileName(role, index);
            auto file = openJournalCopy(directory, name);
            view.push_back({std::move(name), std::move(file)});
        }
        if (std::all_of(view.begin(), view.end(), [&](const auto& opened) { return stillNames(directory, opened); }))
            return view;
    }
    throw DiagnosticsJournalFailure(DiagnosticsJournalFailure::readUnknown,
                                    "the journal of " + std::string(caseName(role)) + " kept rotating");
}

Bytes readJournalCopy(const OpenedJournalFile& opened) {
    try {
        return files::readUpTo(opened.file.get(), largestJournalFile);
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
        for (const auto& opened : openRoleView(journalDirectory, role, filesPerRole)) {
            if (!opened.file.isOpen()) continue;
            const auto copy = currentJournalRecords(textOf(readJournalCopy(opened)));
            zip.addFile(folder + opened.name, archiveBytesOf(copy), archiveFileMode, now);
        }
    }
    zip.addFile(folder + "README.txt", archiveBytesOf(diagnosticsArchiveReadme), archiveFileMode, now);
    const auto archive = zip.finish();
    const auto destinationFolder = openDestinationFolder(destination);
    files::replaceFile(destinationFolder.get(), destination.filename().string(), archive, archiveFileMode);
}

}  // namespace vantely
