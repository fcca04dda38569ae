#include <gtest/gtest.h>

#include "tests/support/Await.hpp"
#include "tests/support/MemoryServiceSocket.hpp"

namespace vantely::testing {
namespace {

TEST(MemoryServiceSocket, CarriesMessagesBoundsThemAndReportsCloses) {
    auto ends = MemoryServiceSocket::pair();
    auto server = ends.first;
    auto client = ends.second;
    runToEnd([&]() -> runtime::asio::awaitable<void> {
        service::SocketMessage small{true, Bytes{1, 2, 3}};
        co_await client->send(small);
        auto first = co_await server->receive(3);
        EXPECT_EQ(std::get<service::SocketMessage>(first).data, small.data);

        service::SocketMessage large{false, Bytes(5, 'x')};
        co_await client->send(large);
        auto oversized = co_await server->receive(4);
        EXPECT_EQ(std::get<service::SocketClosed>(oversized).code, websocket_close::policyViolation);
        auto seenByClient = co_await client->receive(16);
        EXPECT_EQ(std::get<service::SocketClosed>(seenByClient).code, websocket_close::policyViolation);
        EXPECT_EQ(server->closedWith(), std::optional<std::uint16_t>(websocket_close::policyViolation));
        EXPECT_FALSE(client->closedWith());
    }());
}

}  // namespace
}  // namespace vantely::testing
