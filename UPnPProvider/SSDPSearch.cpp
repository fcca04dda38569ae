/*
 * Runs the search as one loop: send a due round, drain waiting datagrams into the collector, then
 * sleep or yield until the window ends. The outer coroutine wraps that loop and turns socket
 * failures and cancellation into the one error type its callers catch; other exceptions pass
 * through unchanged.
 */
#include "UPnPProvider/SSDPSearch.hpp"

#include <cstring>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "UPnPProvider/SSDPCollector.hpp"
#include "UPnPProvider/SSDPSocket.hpp"

namespace vantely {

std::string SSDPSocketError::description() const { return operation + ": " + std::strerror(code); }

namespace SSDPSearch {
namespace {

namespace asio = runtime::asio;

[[noreturn]] void cancelled() { raiseError(SSDPSearchError{SSDPSearchError::Kind::cancelled, {}}); }

// Built once per search, since the rounds repeat the same bytes.
std::vector<Bytes> requestDatagrams(const SSDPSearchConfiguration& configuration) {
    std::vector<Bytes> datagrams;
    for (const auto& target : configuration.targets)
        datagrams.push_back(SSDPSearchRequest(target, SSDPMulticastGroup::ipv4, configuration.maximumWait).bytes());
    return datagrams;
}

/// Reads up to `batch` datagrams into the collector; whether the socket ran empty.
bool drain(SSDPSocket& socket, SSDPCollector& collector, std::int64_t batch, const runtime::Clock& clock,
           runtime::ContinuousInstant start) {
    for (std::int64_t handled = 0; handled < batch; ++handled) {
        auto datagram = socket.receive();
        if (!datagram) return true;
        // The bytes are a view of the socket's buffer, which the next receive overwrites, so the
        // collector has to finish with them here.
        collector.take(datagram->bytes, datagram->truncated, datagram->source, clock.now() - start);
    }
    return false;
}

asio::awaitable<SSDPSearchReport> search(ApprovedLink link, SSDPSearchConfiguration configuration,
                                         runtime::Clock clock) {
    SSDPSocket socket(link);
    auto datagrams = requestDatagrams(configuration);
    SSDPCollector collector(link, configuration);
    auto batch = std::max<std::int64_t>(configuration.drainBatch, 1);
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    auto executor = co_await asio::this_coro::executor;

    auto start = clock.now();
    auto windowEnd = start + configuration.window;
    std::int64_t round = 0;
    for (;;) {
        if (token.isCancelled()) cancelled();
        // At most one round goes out per pass; with a 1 s interval round 0 is due at once and
        // round 1 at start + 1 s.
        if (round < configuration.rounds && clock.now() >= start + configuration.resendInterval * round) {
            for (const auto& datagram : datagrams) socket.send(datagram, configuration.destination);
            ++round;
        }
        bool empty = drain(socket, collector, batch, clock, start);
        auto now = clock.now();
        // Tested after the drain, so answers already waiting when the window ends get one last
        // batch.
        if (now >= windowEnd) co_return collector.report();
        if (empty) {
            // Cut short at the window's end: at 2.99 s of a 3 s window, a 20 ms pause becomes 10
            // ms.
            auto pause = clock.sleep(std::min(windowEnd, now + configuration.drainInterval) - now);
            co_await std::move(pause);
        } else {
            // More datagrams may be waiting, so there is no pause, but other work on the executor
            // gets a turn.
            co_await asio::post(executor, asio::use_awaitable);
        }
    }
}

}  // namespace

asio::awaitable<SSDPSearchReport> run(ApprovedLink link, SSDPSearchConfiguration configuration,
                                      runtime::Clock clock) {
    // Fetched before the try block because a catch handler cannot use co_await.
    runtime::CancellationToken token = co_await runtime::currentCancellation();
    try {
        auto searching = search(std::move(link), std::move(configuration), std::move(clock));
        auto report = co_await std::move(searching);
        co_return report;
    } catch (const SSDPSocketFailure& failure) {
        raiseError(SSDPSearchError{SSDPSearchError::Kind::socket, failure.error});
    } catch (const SSDPSearchFailure&) {
        throw;
    } catch (...) {
        // A sleep or yield ended by the task's cancellation.
        if (runtime::endedByCancellation(std::current_exception(), token)) cancelled();
        throw;
    }
}

}  // namespace SSDPSearch
}  // namespace vantely
