#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "bench/CommandLine.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/TCPGatewayStream.hpp"

// The measuring end of bench/benchmark-wire.sh: a benchmark payload stream
// from a writer into a reader across a loopback TCP pair, each end on its own
// thread and hashing every payload byte, beside our single-core SHA-256 on
// 60000-byte blocks. Both ends hash, so the single-core SHA-256 rate is the
// ceiling; the script sets the stream beside `openssl speed` in the same run.
// The last line is "wire BYTES_PER_SECOND", the best stream rate.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t wireTransferBytes = std::int64_t(512) << 20;
constexpr std::size_t wireBlockLength = 60000;

double bestWireRate = 0;
double bestHashRate = 0;

void reportWireRate(benchmark::State& state, double& best, std::uint64_t bytes, Seconds elapsed) {
    best = std::max(best, double(bytes) / elapsed.count());
    state.SetIterationTime(elapsed.count());
    state.SetBytesProcessed(state.bytes_processed() + std::int64_t(bytes));
}

/// Reads payload frames until `count` bytes came, hashing them; their digest.
asio::awaitable<std::string> receivePayload(BenchmarkReader& reader, std::int64_t count) {
    crypto::SHA256Hasher hasher;
    for (std::int64_t received = 0; received < count;) {
        auto reading = reader.next();
        BenchmarkFrame frame = co_await std::move(reading);
        const Bytes& payload = std::get<Bytes>(frame.value);
        hasher.update(payload);
        received += std::int64_t(payload.size());
    }
    co_return hexEncode(hasher.finish());
}

void payloadIntoReaderOverLoopbackTCP(benchmark::State& state) {
    testing::PeerThread writerThread, readerThread;
    // Each end's socket lives on its own thread, as on two machines.
    net::TCPLoopbackListener listener(readerThread.executor());
    auto accepting = runtime::spawn(readerThread.executor(), listener.accept());
    const asio::ip::tcp::endpoint loopback(asio::ip::address_v4::loopback(), listener.port());
    testing::LoopbackTCPPair pair;
    pair.near =
        testing::awaitOn(writerThread.executor(), net::TCPConnection::connect(writerThread.executor(), loopback));
    pair.far = asio::co_spawn(readerThread.executor(), accepting.value(), asio::use_future).get();
    BenchmarkWriter writer(testing::gatewayStreamOver(pair.near), writerThread.executor());
    BenchmarkReader reader(testing::gatewayStreamOver(pair.far), readerThread.executor());
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto sending = runtime::spawn(writerThread.executor(), writer.writePayload(wireTransferBytes));
        std::string received = testing::awaitOn(readerThread.executor(), receivePayload(reader, wireTransferBytes));
        std::string sent = asio::co_spawn(writerThread.executor(), sending.value(), asio::use_future).get();
        reportWireRate(state, bestWireRate, wireTransferBytes, std::chrono::steady_clock::now() - start);
        if (sent != received) state.SkipWithError("the digests differ");
    }
    pair.close();
}

void singleCoreSHA256(benchmark::State& state) {
    const Bytes block(wireBlockLength, 0x5a);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        constexpr int blocks = 4096;
        crypto::SHA256Hasher hasher;
        for (int i = 0; i < blocks; ++i) hasher.update(block);
        benchmark::DoNotOptimize(hasher.finish());
        reportWireRate(state, bestHashRate, std::uint64_t(blocks) * block.size(),
                       std::chrono::steady_clock::now() - start);
    }
}

BENCHMARK(payloadIntoReaderOverLoopbackTCP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(singleCoreSHA256)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    vantely::bench::keepFreedBuffers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("sha256 %.0f\n", vantely::bestHashRate);
    std::printf("wire %.0f\n", vantely::bestWireRate);
    return 0;
}
