#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vantely::ipc {

/// One admitted connection as the serving code sees it. Nothing here waits:
/// documents are queued for the connection's one writer. Any thread.
class ServedConnection {
public:
    virtual ~ServedConnection() = default;

    /// Queues the reply to request `requestNumber`. When the queued bytes
    /// would pass the connection's outbound bound, the connection ends
    /// instead (a client that does not read cannot hold the service's memory).
    /// After the end, does nothing.
    virtual void reply(std::uint32_t requestNumber, std::string document) = 0;
    /// Queues a pushed state; one queued and not yet written is replaced, so
    /// a slow reader gets the newest state, never a backlog. One encoding may
    /// serve every connection. After the end, does nothing.
    virtual void push(std::shared_ptr<const std::string> document) = 0;
    /// Ends the connection; its `ended` handler runs once. Any number of times.
    virtual void close() = 0;
};

}  // namespace vantely::ipc
