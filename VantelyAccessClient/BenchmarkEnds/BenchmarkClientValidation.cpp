/*
 * Turns an authenticated connection into the channel a test works on, then exchanges the opening
 * messages with the host.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientValidation.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"

namespace vantely {

runtime::asio::awaitable<BenchmarkMessage> beginBenchmarkClientValidation(BenchmarkClientTest& test,
                                                                          std::shared_ptr<PeerTLSConnection> connection,
                                                                          runtime::Clock::duration linkLifetime) {
    // A link with 60 s left gives a limit of 60 s; one with 600 s left gives 175 s.
    const runtime::Clock::duration limit =
        std::min<runtime::Clock::duration>(linkLifetime, benchmarkClientChannelLimit);
    connection->setDeadline(test.clock.now() + limit);
    const auto executor = co_await runtime::asio::this_coro::executor;
    test.reader = std::make_shared<BenchmarkReader>(connection->gatewayStream(), executor);
    test.writer = std::make_shared<BenchmarkWriter>(connection->gatewayStream(), executor);
    // Both functions share ownership of the connection, so they stay valid for as long as the test
    // holds them, even after this coroutine has returned.
    test.channelSnapshot = [connection] { return connection->benchmarkSnapshot(); };
    test.closeChannel = [connection] { connection->close(); };
    test.enter("path-validation");
    auto greeting = test.writer->send({BenchmarkMessage::Hello{test.path, test.options}});
    co_await std::move(greeting);
    auto reading = test.reader->next();
    BenchmarkFrame frame = co_await std::move(reading);
    // The pointer refers into the local frame and is null when the frame holds something other
    // than a message, so the reply is moved out before the frame goes.
    auto* reply = std::get_if<BenchmarkMessage>(&frame.value);
    if (!reply) throw NetworkBenchmarkFailure(NetworkBenchmarkError::protocolViolation);
    co_return std::move(*reply);
}

}  // namespace vantely
