#pragma once

#include <sys/types.h>

#include <ctime>
#include <stdexcept>
#include <string>

#include "Platform/Core/Bytes.hpp"

struct archive;

// A zip archive built in memory: folder and file entries with a mode and a
// modification time, file data deflated, and nothing else of a file
// system's (no owners' names, extended attributes or access control lists).
// The caller puts the finished bytes where they belong (AtomicFileWrite.hpp
// writes a file whole). Built on libarchive.

namespace vantely::archive {

/// A failure of libarchive, with its message.
struct ArchiveError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class ZipArchiveWriter {
public:
    /// Throws ArchiveError.
    ZipArchiveWriter();
    ~ZipArchiveWriter();
    ZipArchiveWriter(const ZipArchiveWriter&) = delete;
    ZipArchiveWriter& operator=(const ZipArchiveWriter&) = delete;

    /// A folder entry; `path` is relative, with "/" between its parts.
    void addFolder(const std::string& path, mode_t mode, std::time_t modified);
    /// A regular file entry holding `contents`.
    void addFile(const std::string& path, ByteView contents, mode_t mode, std::time_t modified);
    /// Writes the archive's central directory and hands the archive over;
    /// nothing may be added after.
    Bytes finish();

private:
    ::archive* archive_;
    Bytes output_;
};

}  // namespace vantely::archive
