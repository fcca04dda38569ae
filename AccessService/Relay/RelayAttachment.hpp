#pragma once

#include <cstdint>
#include <memory>

#include "AccessService/Server/ServiceSocket.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/AsyncStream.hpp"

// One joined relay socket as its session sees it: frames for the client are
// queued in the order the session decides them, from any thread and without
// waiting, and one pump sends them out. The queue stays small because the
// relay admits at most a window of chunks and acknowledgements per direction.

namespace vantely::service {

class RelayAttachment {
public:
    explicit RelayAttachment(std::shared_ptr<ServiceSocket> socket) : socket_(std::move(socket)) {}
    RelayAttachment(const RelayAttachment&) = delete;
    RelayAttachment& operator=(const RelayAttachment&) = delete;

    /// Queues one binary message for the client; dropped once closed.
    void deliver(Bytes message) const { outbound_.yield(SocketMessage{true, std::move(message)}); }

    /// Closes the socket with `code` and ends the pump; queued messages not yet
    /// handed to the socket are dropped. The first code wins.
    void close(std::uint16_t code) const {
        socket_->close(code);
        outbound_.finish();
    }

    /// Sends the queued messages until closed; fails when the socket does.
    asio::awaitable<void> pump() const {
        while (auto message = co_await outbound_.next()) {
            co_await socket_->send(std::move(*message));
        }
    }

private:
    std::shared_ptr<ServiceSocket> socket_;
    runtime::AsyncStream<SocketMessage> outbound_;
};

}  // namespace vantely::service
