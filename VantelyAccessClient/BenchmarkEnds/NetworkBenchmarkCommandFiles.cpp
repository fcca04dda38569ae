/*
 * Reads and writes the command's files: link files and the report. A link file is created for its
 * owner alone, and is read back with a size bound and a check of its text. The report is encoded
 * first and then replaced through a descriptor of its folder. Unfit link text raises a benchmark
 * error, while a failed open for reading raises the system's.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "Platform/Files/AtomicFileWrite.hpp"
#include "Platform/Files/DescriptorIO.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Text/Unicode.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommandParts.hpp"

namespace vantely {

namespace {

// Reads errno, so call it right after the failed call, before anything else can change it.
[[noreturn]] void commandFilesThrowErrno() { throw std::system_error(errno, std::generic_category()); }

constexpr std::string_view commandFilesBlanks = " \t\n\r\v\f";

}  // namespace

void NetworkBenchmarkCommand::writeNewFile(ByteView data, const std::string& path) {
    files::OwnedDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file.isOpen()) throw NetworkBenchmarkFailure(NetworkBenchmarkError::unavailable);
    // The umask may have taken bits away; the link is for the owner alone.
    if (::fchmod(file.get(), 0600) != 0) commandFilesThrowErrno();
    files::writeAll(file.get(), data);
    // Closed by hand because a destructor could not report the error; release keeps the owner from
    // closing the descriptor twice.
    if (::close(file.release()) != 0) commandFilesThrowErrno();
}

namespace benchmark_command {

std::string readLinkFile(const std::string& path) {
    files::OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) commandFilesThrowErrno();
    // One byte more than a link file may hold tells an overlong file apart.
    Bytes bytes = files::readUpTo(file.get(), NetworkBenchmarkCommand::maximumLinkFileBytes + 1);
    std::string text(textOf(bytes));
    if (text.empty() || text.size() > NetworkBenchmarkCommand::maximumLinkFileBytes || !text::isValidUTF8(text))
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::invalidLink);
    return trimmed(text);
}

std::string trimmed(std::string_view text) {
    auto first = text.find_first_not_of(commandFilesBlanks);
    if (first == std::string_view::npos) return {};
    // Cannot be npos, since a non-blank was found above. For " ab\n" first is 1 and last is 2,
    // which gives length 2.
    auto last = text.find_last_not_of(commandFilesBlanks);
    return std::string(text.substr(first, last - first + 1));
}

void writeReport(const NetworkBenchmarkReport& report, const std::string& path) {
    Bytes data = report.encoded();
    std::filesystem::path target(path);
    std::filesystem::path folder = target.parent_path();
    // A bare name such as "report.json" has no parent path, and opening an empty path would fail.
    if (folder.empty()) folder = ".";
    files::OwnedDescriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory.isOpen()) commandFilesThrowErrno();
    files::replaceFile(directory.get(), target.filename().string(), data, 0644);
}

}  // namespace benchmark_command

}  // namespace vantely
