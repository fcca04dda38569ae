/*
 * Measures the goodput of a TraversalByteStream between two threads over loopback TCP, and sets it
 * beside a bare socket pair and the bare HMAC rate. Each benchmark times its own work and hands
 * bytes and elapsed time to reportRate, which keeps the highest rate in a variable shared by the
 * whole file. main reads those variables after the benchmarks have run, adds the rate openssl
 * reports for the same hash and block size, and prints the stream's share of it. A benchmark
 * filtered out on the command line leaves its rate at 0 in the summary.
 */
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/HMACContext.hpp"
#include "bench/CommandLine.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"
#include "tests/support/Await.hpp"

// Every stream byte is authenticated on both ends, so the single-core
// HMAC-SHA-256 rate is the ceiling of the stream's goodput; raw loopback TCP
// shows what the connection itself carries.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Carrier = TraversalByteStream::Carrier;
using Seconds = std::chrono::duration<double>;

constexpr std::size_t chunkLength = 65536;
// 536,870,912 bytes, which is exactly 8192 chunks. The write loops count in whole chunks and the
// read loops stop at this total, so it must stay a multiple of chunkLength or surplus bytes would
// spill into the next iteration.
constexpr std::uint64_t transferBytes = std::uint64_t(512) << 20;

/// Best rates seen, bytes per second, for the summary.
double bestStreamRate = 0;
double bestRawRate = 0;
double bestHMACRate = 0;

void reportRate(benchmark::State& state, double& best, std::uint64_t bytes, Seconds elapsed) {
    double rate = double(bytes) / elapsed.count();
    best = std::max(best, rate);
    state.SetIterationTime(elapsed.count());
    // SetBytesProcessed replaces the total instead of adding to it, so the earlier iterations'
    // bytes are put back in.
    state.SetBytesProcessed(state.bytes_processed() + std::int64_t(bytes));
}

void streamGoodputOverLoopbackTCP(benchmark::State& state) {
    testing::PeerThread hostThread, controllerThread;
    auto [hostKeys, controllerKeys] = testing::traversalKeyPair();
    auto host = TraversalByteStream::create(hostKeys, {});
    auto controller = TraversalByteStream::create(controllerKeys, {});
    host->select(Carrier::tcp, false);
    controller->select(Carrier::tcp, false);
    auto [hostTCP, controllerTCP] =
        testing::FramedTCPCarrier::connectedPair(hostThread.executor(), controllerThread.executor());
    // Each end needs two loops, one sending what the stream produces and one feeding it what the
    // connection receives. They outlast the iterations, so connection setup stays out of the
    // timings.
    std::vector<runtime::Task<void>> loops{
        runtime::spawn(hostTCP->executor(), host->transmit(Carrier::tcp, hostTCP->sender())),
        runtime::spawn(hostTCP->executor(), hostTCP->run(host)),
        runtime::spawn(controllerTCP->executor(), controller->transmit(Carrier::tcp, controllerTCP->sender())),
        runtime::spawn(controllerTCP->executor(), controllerTCP->run(controller)),
    };
    const Bytes chunk = randomBytes(chunkLength);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // The writer runs on the host's thread while this thread waits for the reader below, so
        // sending and receiving overlap.
        auto writer = runtime::spawn(hostThread.executor(), [&]() -> asio::awaitable<void> {
            for (std::uint64_t sent = 0; sent < transferBytes; sent += chunkLength) co_await host->write(chunk);
        });
        testing::awaitOn(controllerThread.executor(), [&]() -> asio::awaitable<void> {
            for (std::uint64_t received = 0; received < transferBytes;) {
                Bytes bytes = co_await controller->read();
                received += bytes.size();
            }
        }());
        // The clock stops only after the reader has the full total and the writer has returned, so
        // no writer is left when the next iteration starts.
        asio::co_spawn(hostThread.executor(), writer.value(), asio::use_future).get();
        reportRate(state, bestStreamRate, transferBytes, std::chrono::steady_clock::now() - start);
    }
    host->close();
    controller->close();
    hostTCP->close();
    controllerTCP->close();
    // The loops use the streams, carriers and threads declared above, so they are joined before
    // those locals are destroyed; the closes come first to let them end.
    for (auto& loop : loops) asio::co_spawn(hostThread.executor(), loop.join(), asio::use_future).get();
}

void rawLoopbackTCP(benchmark::State& state) {
    asio::io_context context;
    asio::ip::tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket client(context);
    // Port 0 lets the system pick a free port. The connection completes in the listen backlog, so
    // one thread can connect first and accept afterwards.
    client.connect(acceptor.local_endpoint());
    asio::ip::tcp::socket server = acceptor.accept();
    const Bytes chunk = randomBytes(chunkLength);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Both sockets block, so the reader needs its own thread: without it the writes would fill
        // the socket buffers and never return.
        std::thread reader([&] {
            Bytes buffer(1 << 18);
            for (std::uint64_t received = 0; received < transferBytes;)
                received += server.read_some(asio::buffer(buffer));
        });
        for (std::uint64_t sent = 0; sent < transferBytes; sent += chunkLength) asio::write(client, asio::buffer(chunk));
        reader.join();
        reportRate(state, bestRawRate, transferBytes, std::chrono::steady_clock::now() - start);
    }
}

void singleCoreHMAC(benchmark::State& state) {
    crypto::HMACSHA256Context context(randomBytes(32));
    const Bytes block = randomBytes(16384);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // 4096 blocks of 16384 bytes make 67,108,864 bytes per iteration. The block size matches
        // the openssl run, and the context is built once, outside the timing.
        constexpr int blocks = 4096;
        for (int i = 0; i < blocks; ++i) benchmark::DoNotOptimize(context.authenticate({block}));
        reportRate(state, bestHMACRate, std::uint64_t(blocks) * block.size(), std::chrono::steady_clock::now() - start);
    }
}

// UseManualTime makes the library take the time given to SetIterationTime, and the fixed count
// stops it from choosing its own number of these long iterations.
BENCHMARK(streamGoodputOverLoopbackTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(rawLoopbackTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(singleCoreHMAC)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

/// `openssl speed -hmac sha256 -bytes 16384`, in bytes per second; 0 when it cannot run.
double opensslHMACRate() {
    FILE* output = popen("openssl speed -hmac sha256 -bytes 16384 -seconds 3 2>/dev/null", "r");
    if (!output) return 0;
    double thousands = 0;
    char line[512];
    while (std::fgets(line, sizeof line, output)) {
        std::string text(line);
        // The figure follows the closing parenthesis and ends in a k, where stod stops:
        // "hmac(sha256) 1500000.00k" gives 1500000, returned as 1.5e9. Without such a line the
        // result stays 0.
        if (text.rfind("hmac(sha256)", 0) == 0) thousands = std::stod(text.substr(text.find(')') + 1));
    }
    pclose(output);
    return thousands * 1000;
}

double megabytes(double rate) { return rate / 1e6; }

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    vantely::bench::keepFreedBuffers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using namespace vantely;
    double ceiling = opensslHMACRate();
    std::printf("\nstream goodput over loopback TCP : %8.1f MB/s\n", megabytes(bestStreamRate));
    std::printf("raw loopback TCP                 : %8.1f MB/s\n", megabytes(bestRawRate));
    std::printf("HMAC-SHA-256, our context        : %8.1f MB/s\n", megabytes(bestHMACRate));
    std::printf("openssl speed -hmac sha256 16384 : %8.1f MB/s (the ceiling)\n", megabytes(ceiling));
    if (ceiling > 0) std::printf("stream goodput / ceiling         : %8.1f %%\n", 100 * bestStreamRate / ceiling);
    return 0;
}
