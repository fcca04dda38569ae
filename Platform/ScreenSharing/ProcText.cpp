#include "Platform/ScreenSharing/ProcEntries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Net/FileDescriptor.hpp"

namespace vantely::screensharing::proc {

bool passedOver(int error) { return error == ENOENT || error == ESRCH || error == EACCES; }

ProcText readProcText(const std::string& path, std::size_t limit) {
    net::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return {{}, errno};
    // One byte past the limit tells a text that is too long from one that just fits.
    std::string text(limit + 1, '\0');
    std::size_t filled = 0;
    while (filled < text.size()) {
        ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return {{}, errno};
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return {{}, EFBIG};
    text.resize(filled);
    return {std::move(text), 0};
}

}  // namespace vantely::screensharing::proc
