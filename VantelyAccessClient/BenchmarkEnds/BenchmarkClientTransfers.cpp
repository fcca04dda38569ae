/*
 * Moves the benchmark payload in each direction and checks that both ends saw the same bytes. An
 * upload runs two tasks over one channel, one writing payload and the other reading pongs and the
 * host's report, and they meet in a locked state that holds both digests and the first failure. A
 * download is a single loop that counts and hashes payload, sends probe pings between frames and
 * compares its digest with the host's report. Either transfer is accepted when byte count and
 * digest agree and no ping is left unanswered.
 */
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientTransfers.hpp"

#include <exception>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Race.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using Message = BenchmarkMessage;

/// How far the last download probe lies before the start, so that the first
/// payload frame is followed by one.
constexpr std::chrono::seconds benchmarkClientFirstProbeOffset{1};

[[noreturn]] void benchmarkClientTransferFails(NetworkBenchmarkError error) { throw NetworkBenchmarkFailure(error); }

/// The outcome of the upload's two sides: each one's digest, and the first
/// failure of either.
struct BenchmarkClientUploadSides {
    // The digest of the written payload, set once the finish has gone out as well. Without a
    // failure, both digests are present when the two sides have ended.
    std::optional<std::string> sent;
    std::optional<std::string> received;
    std::exception_ptr failure;
};

using BenchmarkClientUploadState = runtime::LockedState<BenchmarkClientUploadSides>;

/// Runs one side of the upload; its failure is kept when it is the first and
/// closes the channel, so the other side ends promptly.
awaitable<void> benchmarkClientUploadSide(awaitable<void> side, std::shared_ptr<BenchmarkClientUploadState> state,
                                          std::function<void()> onFailure) {
    try {
        co_await std::move(side);
    } catch (...) {
        auto failure = std::current_exception();
        // The failure is stored before the channel is closed. Closing it can make the other side
        // fail too, and that later error must not replace the cause.
        state->withLock([&](BenchmarkClientUploadSides& sides) {
            if (!sides.failure) sides.failure = failure;
        });
        // The exception goes no further than this, so joining a failed side ends normally and
        // uploadPayload reads the error from the state.
        onFailure();
    }
}

awaitable<void> benchmarkClientSendPayload(std::int64_t count, std::shared_ptr<BenchmarkWriter> writer,
                                           std::shared_ptr<BenchmarkPings> pings,
                                           std::shared_ptr<BenchmarkClientUploadState> state) {
    auto writing = writer->writePayload(count, std::move(pings));
    std::string digest = co_await std::move(writing);
    // The finish follows the whole payload and marks its end for the host.
    auto finishing = writer->send({Message::Finish{}});
    co_await std::move(finishing);
    state->withLock([&](BenchmarkClientUploadSides& sides) { sides.sent = std::move(digest); });
}

awaitable<void> benchmarkClientReceiveReport(std::int64_t count, std::shared_ptr<BenchmarkReader> reader,
                                             std::shared_ptr<BenchmarkPings> pings,
                                             std::shared_ptr<BenchmarkClientUploadState> state) {
    for (;;) {
        auto reading = reader->next();
        BenchmarkFrame frame = co_await std::move(reading);
        auto* message = std::get_if<Message>(&frame.value);
        if (!message) benchmarkClientTransferFails(NetworkBenchmarkError::protocolViolation);
        // Pongs arrive while the other task is still writing, so they are matched here as they
        // come, and the loop goes on until the report.
        if (auto* pong = std::get_if<Message::Pong>(&message->value)) {
            pings->received(pong->value);
            continue;
        }
        auto* received = std::get_if<Message::Received>(&message->value);
        if (!received) benchmarkClientTransferFails(NetworkBenchmarkError::protocolViolation);
        // The host must have answered every ping before it reports. For a count of 1000, a report
        // of 999 bytes fails, and so does one of 1000 with a ping still pending.
        if (received->first != count || pings->hasPending())
            benchmarkClientTransferFails(NetworkBenchmarkError::integrity);
        state->withLock([&](BenchmarkClientUploadSides& sides) { sides.received = received->second; });
        co_return;
    }
}

}  // namespace

awaitable<std::string> uploadPayload(std::int64_t count, std::shared_ptr<BenchmarkWriter> writer,
                                     std::shared_ptr<BenchmarkReader> reader, std::shared_ptr<BenchmarkPings> pings,
                                     std::function<void()> onFailure) {
    // Shared ownership lets both tasks and this function use the state without depending on which
    // of them ends first.
    auto state = std::make_shared<BenchmarkClientUploadState>();
    const auto executor = co_await runtime::asio::this_coro::executor;
    std::vector<runtime::Task<void>> sides{
        runtime::spawn(executor, benchmarkClientUploadSide(benchmarkClientSendPayload(count, writer, pings, state),
                                                           state, onFailure)),
        runtime::spawn(executor, benchmarkClientUploadSide(benchmarkClientReceiveReport(count, reader, pings, state),
                                                           state, onFailure))};
    std::exception_ptr interrupted;
    try {
        // Joined in order, but both already run. If the second side fails first, it closes the
        // channel, which is what ends the first side and this wait.
        for (const auto& side : sides) {
            auto ending = side.join();
            co_await std::move(ending);
        }
    } catch (...) {
        // A side's own failure does not arrive here, since the wrapper keeps it. This catches an
        // interruption of the wait itself, and the clean-up moves out of the handler because it
        // has to await.
        interrupted = std::current_exception();
    }
    if (interrupted) {
        // A cancelled caller still waits for both sides: they hold the
        // caller's channel.
        onFailure();
        const bool throwIfCancelled = co_await runtime::asio::this_coro::throw_if_cancelled();
        // In a cancelled coroutine the next co_await would throw at once and leave the tasks
        // running. Turning that off lets the wait below complete, and the earlier setting is
        // restored afterwards.
        co_await runtime::asio::this_coro::throw_if_cancelled(false);
        auto ending = runtime::cancelAndAwaitAll(sides);
        co_await std::move(ending);
        co_await runtime::asio::this_coro::throw_if_cancelled(throwIfCancelled);
        std::rethrow_exception(interrupted);
    }
    BenchmarkClientUploadSides ended = state->withLock([](BenchmarkClientUploadSides& sides) { return sides; });
    // Checked before the digests, because a failed side may have left its digest empty. Past this
    // line both are set, which makes the dereference at the end valid.
    if (ended.failure) std::rethrow_exception(ended.failure);
    if (ended.sent != ended.received) {
        onFailure();
        benchmarkClientTransferFails(NetworkBenchmarkError::integrity);
    }
    co_return std::move(*ended.sent);
}

awaitable<NetworkBenchmarkTransfer> measureDownload(std::int64_t count, BenchmarkReader& reader,
                                                    BenchmarkWriter& writer, runtime::Clock clock) {
    // Taken before the request is sent, so the measured time includes the request's own trip to
    // the host.
    const runtime::ContinuousInstant start = clock.now();
    BenchmarkPings pings(clock);
    crypto::SHA256Hasher hasher;
    runtime::ContinuousInstant lastProbe = start - benchmarkClientFirstProbeOffset;
    std::string digest;
    auto asking = writer.send({Message::Download{}});
    co_await std::move(asking);
    std::int64_t received = 0;
    bool complete = false;
    // The report may come before the last pongs, so the loop keeps reading until both conditions
    // are met. Once the report is in, a further payload frame or report is an error.
    while (!complete || pings.hasPending()) {
        auto reading = reader.next();
        BenchmarkFrame frame = co_await std::move(reading);
        if (auto* bytes = std::get_if<Bytes>(&frame.value)) {
            // Compares with what is still due instead of adding first, so the sum cannot overflow.
            // With a count of 1000 and 900 received, a frame of 100 bytes fits and one of 101
            // fails.
            if (complete || static_cast<std::int64_t>(bytes->size()) > count - received)
                benchmarkClientTransferFails(NetworkBenchmarkError::limit);
            received += static_cast<std::int64_t>(bytes->size());
            hasher.update(*bytes);
            const runtime::ContinuousInstant now = clock.now();
            if (now - lastProbe >= BenchmarkWriter::probeInterval) {
                // The next probe counts from this one's instant, however long its write takes.
                lastProbe = now;
                // If no sequence number is available, the probe is skipped and the download goes
                // on, unlike in the idle latency phase. The ping is written from the read loop, so
                // no frame is read until that write ends.
                if (std::optional<std::uint64_t> sequence = pings.sent()) {
                    auto probing = writer.send({Message::Ping{*sequence}});
                    co_await std::move(probing);
                }
            }
            continue;
        }
        const auto& message = std::get<Message>(frame.value);
        if (auto* pong = std::get_if<Message::Pong>(&message.value)) {
            pings.received(pong->value);
            continue;
        }
        auto* report = std::get_if<Message::Received>(&message.value);
        if (!report) benchmarkClientTransferFails(NetworkBenchmarkError::protocolViolation);
        // Ruling out a second report first also means that the hasher is finished just once.
        if (complete || received != count || report->first != count)
            benchmarkClientTransferFails(NetworkBenchmarkError::integrity);
        digest = hexEncode(hasher.finish());
        if (report->second != digest) benchmarkClientTransferFails(NetworkBenchmarkError::integrity);
        complete = true;
    }
    // The clock stops after the verified report and the last pong, and sending the completion
    // message is left out of the time.
    const double seconds = std::chrono::duration<double>(clock.now() - start).count();
    auto completing = writer.send({Message::DownloadComplete{}});
    co_await std::move(completing);
    co_return NetworkBenchmarkTransfer(count, seconds, std::move(digest), pings.samples());
}

}  // namespace vantely
