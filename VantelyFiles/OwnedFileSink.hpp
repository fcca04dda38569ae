#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely {

class OwnedFile;

/// Writes a new owned file of at most `maximumBytes` into the process's
/// transfer store, then hands it out once. Used by one writer at a time.
/// Dropped before finish(), it closes the file and queues its removal.
class OwnedFileSink {
public:
    /// Creates the file (exclusively, 0600). A negative limit:
    /// invalidContent; no store: the store's error; the file cannot be
    /// made: storageFailure.
    explicit OwnedFileSink(std::int64_t maximumBytes);

    /// Appends `data`. Finished: invalidContent. More than the limit leaves:
    /// tooLarge, and nothing is written. The write fails: storageFailure.
    void write(ByteView data);

    /// Closes the file and hands it out as an OwnedFile. Finished already:
    /// invalidContent; the close fails: storageFailure, still unfinished.
    std::shared_ptr<OwnedFile> finish();

    ~OwnedFileSink();
    OwnedFileSink(const OwnedFileSink&) = delete;
    OwnedFileSink& operator=(const OwnedFileSink&) = delete;

    /// Bytes written so far.
    std::int64_t byteCount() const { return byteCount_; }

private:
    std::filesystem::path url_;
    files::OwnedDescriptor handle_;
    std::int64_t maximumBytes_;
    bool published_ = false;
    std::int64_t byteCount_ = 0;
};

}  // namespace vantely
