#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "AccessService/Server/ServiceSocket.hpp"
#include "Platform/Core/Bytes.hpp"

// One joined relay socket as its session sees it: frames for the client are
// queued in the order the session decides them, under the session table's
// lock, and handed to the socket once that lock is released by the thread
// that queued them. The socket may then write at once, so a relayed frame
// leaves on the thread that read it, without a hop through another task or
// thread. The queue stays small because the relay admits at most a window of
// chunks and acknowledgements per direction.

namespace vantely::service {

class RelayAttachment {
public:
    explicit RelayAttachment(std::shared_ptr<ServiceSocket> socket) : socket_(std::move(socket)) {}
    RelayAttachment(const RelayAttachment&) = delete;
    RelayAttachment& operator=(const RelayAttachment&) = delete;

    /// Queues one binary message for the client, behind those queued before;
    /// dropped once closed. Under the table's lock, which fixes the order.
    void deliver(Bytes message) const;

    /// Hands the queued messages to the socket, in order; after the table's
    /// lock is released, since the socket may start writing before it returns.
    void flush() const;

    /// Closes the socket with `code`; queued messages not yet handed to the
    /// socket are dropped. The first code wins.
    void close(std::uint16_t code) const;

private:
    std::shared_ptr<ServiceSocket> socket_;
    mutable std::mutex mutex_;
    mutable std::deque<Bytes> queued_;
    mutable bool closed_ = false;
};

}  // namespace vantely::service
