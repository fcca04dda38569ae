#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "AccessService/Server/ServiceSocket.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"

// Two connected in-memory service sockets: what one end sends, the other
// receives, so socket handlers run in tests without a server. The test holds
// the client end; `closedWith()` tells which code each end closed with.

namespace vantely::testing {

class MemoryServiceSocket final : public service::ServiceSocket {
public:
    /// The handler's end and the client's end of one connection.
    static std::pair<std::shared_ptr<MemoryServiceSocket>, std::shared_ptr<MemoryServiceSocket>> pair(
        std::string clientAddress = "198.20.0.10") {
        auto server = std::make_shared<MemoryServiceSocket>(clientAddress);
        auto client = std::make_shared<MemoryServiceSocket>("198.20.0.1");
        server->peer_ = client;
        client->peer_ = server;
        return {server, client};
    }

    explicit MemoryServiceSocket(std::string remoteAddress) : remoteAddress_(std::move(remoteAddress)) {}

    runtime::asio::awaitable<service::SocketEvent> receive(std::size_t maximumBytes) override {
        std::optional<service::SocketEvent> event;
        try {
            event = co_await inbox_.next();
        } catch (const runtime::TaskCancelled&) {
            close(websocket_close::goingAway);
            throw;
        }
        if (!event) co_return service::SocketClosed{closedWith().value_or(websocket_close::abnormal)};
        auto* message = std::get_if<service::SocketMessage>(&*event);
        if (message && message->data.size() > maximumBytes) {
            close(websocket_close::policyViolation);
            co_return service::SocketClosed{websocket_close::policyViolation};
        }
        co_return std::move(*event);
    }

    runtime::asio::awaitable<void> send(service::SocketMessage message) override {
        if (!handOver(std::move(message))) throw std::system_error(std::make_error_code(std::errc::not_connected));
        co_return;
    }

    void queue(service::SocketMessage message) override { handOver(std::move(message)); }

    void close(std::uint16_t code) override {
        {
            std::lock_guard lock(mutex_);
            if (closedWith_) return;
            closedWith_ = code;
        }
        for (auto* end : {this, peer_.lock().get()}) {
            if (!end) continue;
            end->inbox_.yield(service::SocketClosed{code});
            end->inbox_.finish();
        }
    }

    const std::string& remoteAddress() const override { return remoteAddress_; }

    /// The code this end closed with, or nothing while it has not closed.
    std::optional<std::uint16_t> closedWith() const {
        std::lock_guard lock(mutex_);
        return closedWith_;
    }

private:
    /// Whether the peer's inbox took `message`: false once either end closed.
    bool handOver(service::SocketMessage message) {
        auto peer = peer_.lock();
        return !closedWith() && peer && peer->inbox_.yield(std::move(message)) != runtime::YieldResult::terminated;
    }

    std::string remoteAddress_;
    std::weak_ptr<MemoryServiceSocket> peer_;
    runtime::AsyncStream<service::SocketEvent> inbox_;
    mutable std::mutex mutex_;
    std::optional<std::uint16_t> closedWith_;
};

}  // namespace vantely::testing
