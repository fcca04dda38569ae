/*
 * Turns read and write calls that may stop early or be interrupted into whole transfers on a
 * descriptor that stays the caller's to close.
 */
#include "Platform/Files/DescriptorIO.hpp"

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace vantely::files {

void writeAll(int fd, ByteView data) {
    std::size_t written = 0;
    while (written < data.size()) {
        // A write may take only a part: if 4 of 10 bytes go out, the next round starts at offset 4
        // with 6 left.
        const auto count = ::write(fd, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category(), "write");
        // Without this, a count of zero would repeat the loop with no progress.
        if (count == 0) throw std::system_error(EIO, std::generic_category(), "write wrote nothing");
        written += static_cast<std::size_t>(count);
    }
}

Bytes readUpTo(int fd, std::size_t limit) {
    Bytes data(limit);
    std::size_t filled = 0;
    while (filled < limit) {
        const auto count = ::read(fd, data.data() + filled, limit - filled);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) throw std::system_error(errno, std::generic_category(), "read");
        // Zero means end of input, so the result can be shorter than `limit`, even empty.
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    data.resize(filled);
    return data;
}

}  // namespace vantely::files
