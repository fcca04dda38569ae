/*
 * Appends a digest of each request body to a file and wraps a route so that this happens before
 * its handler runs. The wrapped handler shares ownership of the log, which keeps the file open as
 * long as the handler exists.
 */
#include "AccessService/Records/RequestDigestLog.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "Platform/Crypto/Hashing.hpp"

namespace vantely::service {

// The mode applies when the file is created; an existing file keeps its own. O_CLOEXEC keeps the
// descriptor out of programs the process starts.
RequestDigestLog::RequestDigestLog(const std::string& path)
    : descriptor_(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)) {
    if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "cannot open the request digest log");
}

RequestDigestLog::~RequestDigestLog() { ::close(descriptor_); }

void RequestDigestLog::record(ByteView body) {
    std::string line = hexEncode(crypto::sha256(body)) + "\n";
    std::lock_guard lock(mutex_);
    // One write of an O_APPEND file: a line is never split by another.
    auto written = ::write(descriptor_, line.data(), line.size());
    // A short write counts as a failure too. It sets no errno, so EIO is reported instead.
    if (written != static_cast<ssize_t>(line.size()))
        throw std::system_error(written < 0 ? errno : EIO, std::generic_category(),
                                "cannot append to the request digest log");
}

PostRoute recordingBodies(PostRoute route, std::shared_ptr<RequestDigestLog> log) {
    auto handle = std::move(route.handle);
    route.handle = [handle = std::move(handle), log = std::move(log)](ServiceRequest request) {
        // If recording throws, the handler does not run.
        log->record(request.body);
        return handle(std::move(request));
    };
    return route;
}

}  // namespace vantely::service
