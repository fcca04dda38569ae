#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "Platform/Runtime/Asio.hpp"

namespace vantely {

/// How the mapping-service client reaches the service: one request at a time
/// from the client's point of view, replies matched to their request, and
/// the states the service pushes handed on as they come. MappingXPCLink is
/// the real one; tests script their own.
class MappingLink {
public:
    using InterruptionHandler = std::function<void()>;
    using StateHandler = std::function<void(std::string_view document)>;

    virtual ~MappingLink() = default;

    /// Sends one command document and returns the reply document. Throws on
    /// any failure (no connection, a failed peer check, the time-out, the
    /// connection lost) and TaskCancelled when the caller is cancelled; the
    /// client counts every failure as `unavailable`.
    virtual runtime::asio::awaitable<std::string> request(std::string command) = 0;
    /// Installs the callbacks, each callable from any thread: the connection
    /// to the service was lost, and one pushed state document.
    virtual void setHandlers(InterruptionHandler onInterruption, StateHandler onState) = 0;
    /// Whether the link was interrupted, or connected afresh after an earlier
    /// connection, since the last call; clears the flag.
    virtual bool consumeInterruption() = 0;
    /// Ends the link for good: no request succeeds and nothing is called
    /// back afterwards.
    virtual void invalidate() = 0;
};

}  // namespace vantely
