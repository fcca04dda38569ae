// Fuzz target: the benchmark's frame reader over a scripted byte source that
// hands out the input in pieces no larger than asked. The reader reads frames
// until it fails; every failure is one of its documented benchmark errors,
// it never takes a byte beyond the frame in progress, and every frame it read
// is written back by the writer and read again unchanged.
//
// Built for libFuzzer when VANTELY_LIBFUZZER is defined; otherwise
// FuzzDriver.hpp supplies main.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <vector>

#include "FuzzDriver.hpp"
#include "GatewayByteSource.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {
namespace {

using fuzz::require;
namespace asio = runtime::asio;

/// Runs `work` as a task on a private event loop until it ends.
template <class T>
T benchmarkFramesFuzzRun(asio::io_context& context, asio::awaitable<T> work) {
    auto task = runtime::spawn(context.get_executor(), std::move(work));
    auto result = asio::co_spawn(context, task.value(), asio::use_future);
    context.restart();
    context.run();
    return result.get();
}

/// The frames read from `bytes` before the reader failed, and that failure.
std::vector<BenchmarkFrame> readAll(ByteView bytes, NetworkBenchmarkError& failure) {
    asio::io_context context;
    fuzz::GatewayByteSource source{{bytes.begin(), bytes.end()}, {}};
    BenchmarkReader reader(source.stream(), context.get_executor());
    std::vector<BenchmarkFrame> frames;
    for (;;) {
        const std::size_t before = source.unread.size();
        try {
            frames.push_back(benchmarkFramesFuzzRun(context, reader.next()));
        } catch (const NetworkBenchmarkFailure& refused) {
            failure = refused.code();
            require(failure == NetworkBenchmarkError::protocolViolation || failure == NetworkBenchmarkError::limit ||
                        failure == NetworkBenchmarkError::unavailable,
                    "the reader fails only as documented");
            if (failure == NetworkBenchmarkError::unavailable) {
                require(source.unread.empty(), "the end comes only once the stream is spent");
                return frames;
            }
            continue;
        }
        const std::size_t taken = before - source.unread.size();
        require(taken >= 4 + BenchmarkFrame::minimumLength && taken <= 4 + BenchmarkFrame::maximumLength,
                "one frame and no byte more is taken");
    }
}

void fuzzOne(ByteView input) {
    NetworkBenchmarkError failure = NetworkBenchmarkError::unavailable;
    const std::vector<BenchmarkFrame> frames = readAll(input, failure);
    if (frames.empty()) return;

    asio::io_context context;
    fuzz::GatewayByteSource written;
    BenchmarkWriter writer(written.stream(), context.get_executor());
    for (const BenchmarkFrame& frame : frames) {
        if (const auto* message = std::get_if<BenchmarkMessage>(&frame.value))
            benchmarkFramesFuzzRun(context, writer.send(*message));
        else
            benchmarkFramesFuzzRun(context, writer.write(BenchmarkFrame::Type::bytes, std::get<Bytes>(frame.value)));
    }
    NetworkBenchmarkError end = NetworkBenchmarkError::protocolViolation;
    require(readAll(written.sent, end) == frames && end == NetworkBenchmarkError::unavailable,
            "frames read are written and read back unchanged");
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vantely::fuzzOne(vantely::ByteView(data, size));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

// Room for two of the largest frames.
int main(int argc, char** argv) {
    return vantely::fuzz::runStandalone(argc, argv, 2 * (4 + 60001), "read without a crash");
}

#endif
