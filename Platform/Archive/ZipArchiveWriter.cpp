/*
 * Builds a zip in memory by driving libarchive's streaming writer. The constructor configures and
 * opens the writer, each add call sends an entry header and any file data, and libarchive passes
 * its output to a callback that appends to output_. Closing the writer completes those bytes, so
 * they are taken only after that. Failed steps surface as ArchiveError naming the step.
 */
#include "Platform/Archive/ZipArchiveWriter.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <utility>

namespace vantely::archive {
namespace {

struct ZipEntryFree {
    void operator()(archive_entry* entry) const { archive_entry_free(entry); }
};
using ZipEntry = std::unique_ptr<archive_entry, ZipEntryFree>;

// The message is copied into the exception here because the text belongs to the writer, which the
// constructor's catch block frees.
[[noreturn]] void zipFail(::archive* writer, const char* step) {
    const char* message = archive_error_string(writer);
    throw ArchiveError(std::string(step) + ": " + (message != nullptr ? message : "unknown libarchive failure"));
}

// Strict: even ARCHIVE_WARN, which libarchive uses for partial success, throws.
void zipCheck(::archive* writer, int status, const char* step) {
    if (status != ARCHIVE_OK) zipFail(writer, step);
}

/// An entry with only what the archive should carry: no owner names, no
/// extended attributes, no access control lists.
ZipEntry zipEntry(const std::string& path, mode_t type, mode_t mode, std::time_t modified) {
    ZipEntry entry(archive_entry_new());
    if (!entry) throw ArchiveError("cannot make an archive entry");
    archive_entry_set_pathname(entry.get(), path.c_str());
    archive_entry_set_filetype(entry.get(), type);
    // Keeps the permission, set-id and sticky bits; a full st_mode of 0100644 becomes 0644, and
    // the file type comes from `type` alone.
    archive_entry_set_perm(entry.get(), mode & 07777);
    archive_entry_set_mtime(entry.get(), modified, 0);
    return entry;
}

la_ssize_t zipAppend(::archive*, void* output, const void* data, std::size_t length) {
    auto bytes = static_cast<const std::uint8_t*>(data);
    static_cast<Bytes*>(output)->insert(static_cast<Bytes*>(output)->end(), bytes, bytes + length);
    // Reporting the full length tells libarchive that nothing is left to resend.
    return static_cast<la_ssize_t>(length);
}

}  // namespace

ZipArchiveWriter::ZipArchiveWriter() : archive_(archive_write_new()) {
    if (archive_ == nullptr) throw ArchiveError("cannot make an archive writer");
    try {
        zipCheck(archive_, archive_write_set_format_zip(archive_), "zip format");
        zipCheck(archive_, archive_write_set_options(archive_, "zip:compression=deflate"), "zip compression");
        // The zip format pads nothing, but the writer would block its output.
        zipCheck(archive_, archive_write_set_bytes_in_last_block(archive_, 1), "zip blocking");
        // libarchive keeps the address of output_, so this object must stay in place while the
        // writer lives.
        zipCheck(archive_, archive_write_open2(archive_, &output_, nullptr, zipAppend, nullptr, nullptr),
                 "zip output");
    } catch (...) {
        // The destructor does not run when a constructor throws, so the writer is freed here.
        archive_write_free(archive_);
        throw;
    }
}

ZipArchiveWriter::~ZipArchiveWriter() {
    // Freeing closes an archive not finished, which releases its last
    // entry's compressor; what that writes goes only to memory thrown away.
    archive_write_free(archive_);
}

void ZipArchiveWriter::addFolder(const std::string& path, mode_t mode, std::time_t modified) {
    // The trailing slash marks a folder in a zip: "docs" becomes "docs/", while "docs/" is kept.
    auto entry = zipEntry(path.ends_with('/') ? path : path + "/", AE_IFDIR, mode, modified);
    zipCheck(archive_, archive_write_header(archive_, entry.get()), "folder entry");
}

void ZipArchiveWriter::addFile(const std::string& path, ByteView contents, mode_t mode, std::time_t modified) {
    auto entry = zipEntry(path, AE_IFREG, mode, modified);
    // Set before the header is written, since the header is made from the entry.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(contents.size()));
    zipCheck(archive_, archive_write_header(archive_, entry.get()), "file entry");
    std::size_t written = 0;
    while (written < contents.size()) {
        auto count = archive_write_data(archive_, contents.data() + written, contents.size() - written);
        // Zero counts as failure too, or the loop would never advance; empty contents skip the
        // loop.
        if (count <= 0) zipFail(archive_, "file data");
        written += static_cast<std::size_t>(count);
    }
}

Bytes ZipArchiveWriter::finish() {
    // Closing still appends to output_ through zipAppend, so the move must come after it.
    zipCheck(archive_, archive_write_close(archive_), "zip close");
    return std::move(output_);
}

}  // namespace vantely::archive
