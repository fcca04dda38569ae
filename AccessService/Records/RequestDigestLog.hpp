#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "AccessService/Server/ServiceRoutes.hpp"
#include "Platform/Core/Bytes.hpp"

// What one route received, for tests that check what a client sent: the
// SHA-256 of each request body in lower-case hex, one line per request in the
// order they arrived. Digests rather than bodies, since a pairing claim
// carries its redemption token and no file may hold one; equal digests are
// byte-identical bodies.

namespace vantely::service {

class RequestDigestLog {
public:
    /// Appends to the file at `path`, created 0600 and never opened through
    /// a symbolic link. Throws std::system_error when it cannot be opened.
    explicit RequestDigestLog(const std::string& path);
    ~RequestDigestLog();
    RequestDigestLog(const RequestDigestLog&) = delete;
    RequestDigestLog& operator=(const RequestDigestLog&) = delete;

    /// Appends the body's line; throws std::system_error when it cannot.
    void record(ByteView body);

private:
    std::mutex mutex_;
    int descriptor_ = -1;
};

/// `route`, each body recorded in `log` before it is answered.
PostRoute recordingBodies(PostRoute route, std::shared_ptr<RequestDigestLog> log);

}  // namespace vantely::service
