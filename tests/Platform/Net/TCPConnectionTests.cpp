/*
 * Checks how a TCP connection reports its end, over real loopback sockets. Two connected ends are
 * opened on a test loop, an operation is started or attempted on the near one, and the exception
 * it ends with is captured and sorted into a local close or a task cancellation. The two must stay
 * distinct, so the tests for a pending receive assert one kind and rule out the other. A last test
 * reads the buffer counters of an open and then a closed connection.
 */
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/TCPConnection.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"

// A pending operation that ends because this side closed the socket (a
// deadline or a keep-alive check did) is a transport failure; only the
// cancellation of the waiting task is cancellation.

namespace vantely::net {
namespace {

using runtime::testing::TestLoop;
namespace asio = runtime::asio;

struct ConnectedPair {
    std::shared_ptr<TCPConnection> near, far;

    // The listener has to exist before the connect. Connecting first and accepting afterwards does
    // not deadlock in this single coroutine, because the kernel finishes the handshake and queues
    // the connection until accept() collects it.
    static asio::awaitable<ConnectedPair> open() {
        auto executor = co_await asio::this_coro::executor;
        TCPLoopbackListener listener(executor);
        asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), listener.port());
        ConnectedPair pair;
        pair.near = co_await TCPConnection::connect(executor, loopback);
        pair.far = co_await listener.accept();
        co_return pair;
    }
};

enum class Ending { closedHere, taskCancelled };

/// How a pending receive ended: its error, run to the end.
std::exception_ptr receiveEndedBy(Ending ending) {
    TestLoop loop;
    auto pair = loop.run(ConnectedPair::open());
    auto receiving = runtime::spawn(loop.executor(), pair.near->receive(16));
    if (ending == Ending::closedHere)
        pair.near->close();
    else
        receiving.cancel();
    // Stays null if the receive ends without an exception. Callers assert it before passing it on,
    // since std::rethrow_exception must not be given a null pointer.
    std::exception_ptr error;
    try {
        loop.wait(receiving);
    } catch (...) {
        error = std::current_exception();
    }
    // For closedHere this is the second close of the same end, so close() has to tolerate being
    // repeated.
    pair.near->close();
    pair.far->close();
    return error;
}

bool isClosedLocally(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& failure) {
        return failure.code() == SocketError::closedLocally;
    } catch (...) {
        return false;
    }
}

TEST(TCPConnection, AReceiveCutByALocalCloseIsATransportFailureNotCancellation) {
    auto error = receiveEndedBy(Ending::closedHere);
    ASSERT_TRUE(error);
    EXPECT_TRUE(isClosedLocally(error));
    EXPECT_FALSE(runtime::isTaskCancellation(error));
}

TEST(TCPConnection, AReceiveOfACancelledTaskEndsWithTheTaskCancellation) {
    auto error = receiveEndedBy(Ending::taskCancelled);
    ASSERT_TRUE(error);
    EXPECT_TRUE(runtime::isTaskCancellation(error));
    EXPECT_FALSE(isClosedLocally(error));
}

TEST(TCPConnection, OperationsAfterALocalCloseFailAsClosedLocally) {
    TestLoop loop;
    auto pair = loop.run(ConnectedPair::open());
    pair.near->close();
    // The unary plus turns both lambdas into plain function pointers. They then share one type,
    // which the braced list needs to be iterated.
    for (auto operation : {+[](TCPConnection& c) { return c.send(bytesOf("late")); },
                           +[](TCPConnection& c) { return c.finishWrites(); }}) {
        std::exception_ptr error;
        try {
            loop.run(operation(*pair.near));
        } catch (...) {
            error = std::current_exception();
        }
        EXPECT_TRUE(isClosedLocally(error));
    }
    pair.far->close();
}

TEST(TCPConnection, TellsItsBufferFillUntilClosed) {
    TestLoop loop;
    auto pair = loop.run(ConnectedPair::open());
    loop.run(pair.near->send(Bytes(1000, 0x61)));
    // The bytes wait unread at the far end once they have crossed loopback.
    runtime::testing::waitUntil([&] {
        // The counters are optional and absent once closed, so they are tested before being read.
        auto counters = pair.far->bufferCounters();
        return counters && counters->receiveBytes == 1000;
    });
    // The far end has sent nothing, so its send side is empty while 1000 bytes wait on its receive
    // side.
    EXPECT_EQ(pair.far->bufferCounters()->sendBytes, 0u);
    pair.far->close();
    EXPECT_FALSE(pair.far->bufferCounters());
    pair.near->close();
}

}  // namespace
}  // namespace vantely::net
