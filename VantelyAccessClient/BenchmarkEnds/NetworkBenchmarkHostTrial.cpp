/*
 * Runs the host's side of a network benchmark as a fixed order of messages, and owns its admission
 * and clean-up. serve wraps runTrial, which checks key and options, reserves a slot through admit,
 * waits for a UDP path where one is asked for, then goes through pings, status, upload, download,
 * status and finish. Helper coroutines read and answer the messages, and one that does not fit
 * throws up to serve. The host's connections share the admission state, changed here only under
 * state_'s lock; one reader and one writer last the whole trial, and a download uses them from two
 * tasks.
 */
#include <algorithm>
#include <exception>
#include <utility>
#include <variant>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHost.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"

// One trial of the benchmark exchange on one accepted connection. The host
// answers only `ready` or one of its two `failure`s; every other refusal or
// fault just ends the trial and closes the connection, which is all the
// controller learns of it.

namespace vantely {

namespace {

using Message = BenchmarkMessage;

/// How a trial gives up: the error is dropped where the trial ends.
[[noreturn]] void benchmarkHostTrialRefuse() {
    // The throw unwinds through the awaiting coroutines to serve; during a download it first
    // passes benchmarkHostTrialRespond, which closes the connection on the way.
    throw NetworkBenchmarkFailure(NetworkBenchmarkError::protocolViolation);
}

/// The next frame as a message; a byte frame ends the trial.
runtime::asio::awaitable<Message> benchmarkHostTrialMessage(BenchmarkReader& reader) {
    auto reading = reader.next();
    // An asio awaitable is move-only and can be awaited once, hence the move here and at the other
    // named ones.
    BenchmarkFrame frame = co_await std::move(reading);
    // The pointer leads into the local frame, which lives until the return, so the message can be
    // moved out of it.
    auto* message = std::get_if<Message>(&frame.value);
    if (!message) benchmarkHostTrialRefuse();
    co_return std::move(*message);
}

/// The next message, which must be a `Case`.
template <class Case>
runtime::asio::awaitable<Case> benchmarkHostTrialExpect(BenchmarkReader& reader) {
    auto reading = benchmarkHostTrialMessage(reader);
    Message message = co_await std::move(reading);
    auto* value = std::get_if<Case>(&message.value);
    // The wrong message is already taken off the stream, so the trial cannot wait for a better one
    // and ends.
    if (!value) benchmarkHostTrialRefuse();
    co_return std::move(*value);
}

runtime::asio::awaitable<void> benchmarkHostTrialSend(BenchmarkWriter& writer, Message::Value value) {
    auto sending = writer.send(Message{std::move(value)});
    co_await std::move(sending);
}

/// Answers one ping of a transfer phase, counting against its 256 pongs.
runtime::asio::awaitable<void> benchmarkHostTrialPong(BenchmarkWriter& writer, const Message::Ping& ping,
                                                      std::int64_t& pongs) {
    // Checked before counting: the 256th ping finds pongs at 255 and is answered, the 257th finds
    // 256 and ends the trial.
    if (pongs >= NetworkBenchmarkHost::maximumPongsPerPhase) benchmarkHostTrialRefuse();
    ++pongs;
    auto answering = benchmarkHostTrialSend(writer, Message::Pong{ping.value});
    co_await std::move(answering);
}

bool benchmarkHostTrialOptionsAccepted(const NetworkBenchmarkOptions& options) {
    // Both ends of each range are allowed. runTrial asks this before admit, so the doubling and
    // reserving there see only a byte count within the limits.
    return options.bytesPerDirection >= NetworkBenchmarkHost::minimumBytesPerDirection &&
           options.bytesPerDirection <= NetworkBenchmarkHost::maximumBytesPerDirection &&
           options.pingCount >= NetworkBenchmarkHost::minimumPingCount &&
           options.pingCount <= NetworkBenchmarkHost::maximumPingCount;
}

/// The upload: payload frames hashed as they come, pings answered, `finish`
/// once the count is reached; `received` answers it.
runtime::asio::awaitable<void> benchmarkHostTrialUpload(BenchmarkReader& reader, BenchmarkWriter& writer,
                                                        std::int64_t count) {
    crypto::SHA256Hasher hasher;
    std::int64_t received = 0;
    // Counted for this upload alone; the download's responder starts its own count at 0.
    std::int64_t pongs = 0;
    for (;;) {
        auto reading = reader.next();
        BenchmarkFrame frame = co_await std::move(reading);
        if (auto* bytes = std::get_if<Bytes>(&frame.value)) {
            const auto size = static_cast<std::int64_t>(bytes->size());
            // With count 1000 and received 900, a frame of 100 bytes fits and one of 101 ends the
            // trial. Once the count is reached, even an empty frame is refused. Comparing with the
            // difference keeps the sum from overflowing.
            if (received >= count || size > count - received) benchmarkHostTrialRefuse();
            hasher.update(*bytes);
            received += size;
            continue;
        }
        auto& message = std::get<Message>(frame.value);
        if (auto* ping = std::get_if<Message::Ping>(&message.value)) {
            auto answering = benchmarkHostTrialPong(writer, *ping, pongs);
            co_await std::move(answering);
            continue;
        }
        // A finish that comes early is refused like a wrong message. The check on byte frames
        // keeps received from passing count, so the loop is left only when the two are equal.
        if (received < count || !std::holds_alternative<Message::Finish>(message.value)) benchmarkHostTrialRefuse();
        break;
    }
    // The digest covers the payload bytes in the order they arrived; pings between them do not
    // enter it.
    auto answering = benchmarkHostTrialSend(writer, Message::Received{received, hexEncode(hasher.finish())});
    co_await std::move(answering);
}

/// The download's responder: pongs until `downloadComplete`. Any fault
/// closes the connection, which ends the sender too.
runtime::asio::awaitable<void> benchmarkHostTrialRespond(std::shared_ptr<BenchmarkReader> reader,
                                                         std::shared_ptr<BenchmarkWriter> writer,
                                                         std::shared_ptr<PeerTLSConnection> connection) {
    // The handler rethrows after closing, so the failure is also kept in the task, where
    // serveDownload meets it through responder.value().
    try {
        std::int64_t pongs = 0;
        for (;;) {
            auto reading = benchmarkHostTrialMessage(*reader);
            Message message = co_await std::move(reading);
            // Returning here leaves the next frame unread, so runTrial can go on with the same
            // reader once the task has ended.
            if (std::holds_alternative<Message::DownloadComplete>(message.value)) co_return;
            auto* ping = std::get_if<Message::Ping>(&message.value);
            if (!ping) benchmarkHostTrialRefuse();
            auto answering = benchmarkHostTrialPong(*writer, *ping, pongs);
            co_await std::move(answering);
        }
    } catch (...) {
        connection->close();
        throw;
    }
}

}  // namespace

runtime::asio::awaitable<void> NetworkBenchmarkHost::serve(std::shared_ptr<PeerTLSConnection> connection) {
    // Lives outside the try so that a trial which throws after its admission can still be given
    // back below.
    std::optional<UUID> admitted;
    try {
        auto running = runTrial(connection, admitted);
        co_await std::move(running);
    } catch (...) {
        // Neither the owner nor the peer hears of a failed trial.
    }
    // Stays empty when the trial ended before admission, for example on a wrong key or refused
    // options; then no waiting event is sent and the connection is just closed.
    if (admitted) finishTrial(*admitted);
    connection->close();
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::runTrial(const std::shared_ptr<PeerTLSConnection>& connection,
                                                              std::optional<UUID>& admitted) {
    // Compared before anything is read, so a peer with another key costs no slot and no transfer
    // budget.
    if (connection->peerPublicKey() != parts_.controller.publicKey) co_return;
    const auto executor = co_await runtime::asio::this_coro::executor;
    // Shared ownership, because the responder task that serveDownload spawns holds the reader and
    // writer as well.
    auto reader = std::make_shared<BenchmarkReader>(connection->gatewayStream(), executor);
    auto writer = std::make_shared<BenchmarkWriter>(connection->gatewayStream(), executor);

    auto greeting = benchmarkHostTrialExpect<Message::Hello>(*reader);
    const Message::Hello hello = co_await std::move(greeting);
    const NetworkBenchmarkPath path = hello.first;
    const NetworkBenchmarkOptions options = hello.second;
    if (!benchmarkHostTrialOptionsAccepted(options)) co_return;

    // Written through the reference, so serve knows of the slot from this moment, whatever fails
    // afterwards.
    admitted = admit(options.bytesPerDirection);
    if (!admitted) co_return;
    // One clock reading starts both limits, so time spent on the first snapshot already counts
    // against the UDP wait.
    const runtime::ContinuousInstant armed = parts_.clock.now();
    connection->setDeadline(std::min(armed + trialLimit, parts_.deadline));
    emit(NetworkBenchmarkHostEvent::running(path));
    const runtime::ContinuousInstant udpDeadline = armed + parts_.udpWait;

    auto taking = snapshot(connection);
    NetworkBenchmarkSnapshot latest = co_await std::move(taking);
    // The wanted path and the connection must agree on traversal in both directions: a direct path
    // over a traversed connection ends the trial too.
    if (usesTraversal(path) != latest.traversal.has_value()) co_return;
    if (!parts_.transport.testPolicy.permits(path)) {
        auto refusing =
            benchmarkHostTrialSend(*writer, Message::Failure{NetworkBenchmarkError::unavailable, std::move(latest)});
        co_await std::move(refusing);
        // serve closes the connection as soon as this returns, so the wait leaves the controller
        // time to read the failure.
        auto waiting = awaitEndOfStream(connection);
        co_await std::move(waiting);
        co_return;
    }
    if (isUDP(path)) {
        const std::int64_t family = path == NetworkBenchmarkPath::udp4 ? 4 : 6;
        while (latest.udpFamily != family) {
            // Tested before each sleep and after the family check, so a family that turns up in
            // the last poll still counts, even if the deadline passed during that sleep.
            if (parts_.clock.now() >= udpDeadline) {
                // Freed first: the next controller may come in while this one reads the answer.
                state_.withLock([&](State& state) { state.releaseTrial(admitted); });
                auto refusing = benchmarkHostTrialSend(
                    *writer, Message::Failure{NetworkBenchmarkError::timedOut, std::move(latest)});
                co_await std::move(refusing);
                auto waiting = awaitEndOfStream(connection);
                co_await std::move(waiting);
                co_return;
            }
            auto sleeping = parts_.clock.sleep(udpFamilyPoll);
            co_await std::move(sleeping);
            auto polling = snapshot(connection);
            latest = co_await std::move(polling);
        }
    }
    // Carries the newest snapshot, for UDP the one that showed the wanted family. latest is moved
    // from and not used again.
    auto readying = benchmarkHostTrialSend(*writer, Message::Ready{std::move(latest)});
    co_await std::move(readying);

    // Exactly pingCount pings, each answered before the next is read. With a count of 20, a 21st
    // ping would meet the status expectation below and end the trial. The pong limit of the
    // transfer phases does not apply here.
    for (std::int64_t index = 0; index < options.pingCount; ++index) {
        auto pinging = benchmarkHostTrialExpect<Message::Ping>(*reader);
        const Message::Ping ping = co_await std::move(pinging);
        auto answering = benchmarkHostTrialSend(*writer, Message::Pong{ping.value});
        co_await std::move(answering);
    }

    // The first pass takes a snapshot, then runs upload and download; the second takes the closing
    // snapshot and breaks off. The controller must therefore send status, upload, download, status
    // and then finish.
    for (const bool before : {true, false}) {
        auto asking = benchmarkHostTrialExpect<Message::Status>(*reader);
        co_await std::move(asking);
        auto taken = snapshot(connection);
        NetworkBenchmarkSnapshot fresh = co_await std::move(taken);
        auto answering = benchmarkHostTrialSend(*writer, Message::Snapshot{std::move(fresh)});
        co_await std::move(answering);
        if (!before) break;

        auto uploadAsked = benchmarkHostTrialExpect<Message::Upload>(*reader);
        co_await std::move(uploadAsked);
        auto uploading = benchmarkHostTrialUpload(*reader, *writer, options.bytesPerDirection);
        co_await std::move(uploading);
        auto downloadAsked = benchmarkHostTrialExpect<Message::Download>(*reader);
        co_await std::move(downloadAsked);
        auto downloading = serveDownload(options.bytesPerDirection, reader, writer, connection);
        co_await std::move(downloading);
    }

    auto finishing = benchmarkHostTrialExpect<Message::Finish>(*reader);
    co_await std::move(finishing);
    // Freed before the answer, so the next controller may come in during this one's wait for the end.
    state_.withLock([&](State& state) { state.releaseTrial(admitted); });
    // Sent only after the whole exchange, so a trial that broke off earlier reports running but
    // not completed.
    emit(NetworkBenchmarkHostEvent::completed(path));
    auto answering = benchmarkHostTrialSend(*writer, Message::Finish{});
    co_await std::move(answering);
    auto waiting = awaitEndOfStream(connection);
    co_await std::move(waiting);
}

std::optional<UUID> NetworkBenchmarkHost::admit(std::int64_t bytesPerDirection) {
    const UUID trial = UUID::random();
    const runtime::ContinuousInstant now = parts_.clock.now();
    // Upload and download each move the full count, so a trial of 1,000,000 bytes per direction
    // reserves 2,000,000.
    const std::int64_t share = 2 * bytesPerDirection;
    const bool admitted = state_.withLock([&](State& state) {
        // Tests and reservation happen under one lock, so two controllers arriving together cannot
        // both find the slot free. A refusal leaves trials and reservedBytes as they were.
        if (state.closed || state.active || state.trials >= maximumTrials ||
            state.reservedBytes + share > transferBudgetBytes || now >= parts_.deadline)
            return false;
        state.active = trial;
        ++state.trials;
        state.reservedBytes += share;
        return true;
    });
    if (!admitted) return std::nullopt;
    return trial;
}

void NetworkBenchmarkHost::finishTrial(const UUID& trial) {
    state_.withLock([&](State& state) { state.releaseTrial(trial); });
    // Announced after the lock is released, and not by a closed host, which takes no further
    // controller.
    if (!isClosed()) emit(NetworkBenchmarkHostEvent::waiting());
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::awaitEndOfStream(std::shared_ptr<PeerTLSConnection> connection) {
    // The wait is short and never reaches past the host's own deadline.
    connection->setDeadline(std::min(parts_.clock.now() + endOfStreamWait, parts_.deadline));
    if (!connection->checkUsable()) co_return;
    try {
        // One byte is enough: data, the end of the stream or the deadline's error all end the
        // wait, and the result is not looked at.
        auto reading = connection->read(1);
        co_await std::move(reading);
    } catch (...) {
        // Whatever ended the wait, the controller had its time.
    }
}

runtime::asio::awaitable<void> NetworkBenchmarkHost::serveDownload(std::int64_t count,
                                                                   std::shared_ptr<BenchmarkReader> reader,
                                                                   std::shared_ptr<BenchmarkWriter> writer,
                                                                   std::shared_ptr<PeerTLSConnection> connection) {
    const auto executor = co_await runtime::asio::this_coro::executor;
    // From here until the responder ends, it alone reads, while pongs and payload go out through
    // the same writer.
    auto responder = runtime::spawn(executor, benchmarkHostTrialRespond(reader, writer, connection));
    std::exception_ptr failure;
    try {
        auto streaming = writer->writePayload(count);
        const std::string digest = co_await std::move(streaming);
        auto closing = benchmarkHostTrialSend(*writer, Message::Received{count, digest});
        co_await std::move(closing);
    } catch (...) {
        failure = std::current_exception();
    }
    // The sender failed, perhaps because the responder closed the connection. Closing and
    // cancelling end a responder that is still reading, and the first failure goes on to serve.
    if (failure) {
        connection->close();
        responder.cancel();
        std::rethrow_exception(failure);
    }
    try {
        // The phase is over only when the responder has seen downloadComplete. Returning sooner
        // would leave two readers on one stream, and a failure of the responder would go
        // unnoticed.
        auto responding = responder.value();
        co_await std::move(responding);
    } catch (...) {
        responder.cancel();
        throw;
    }
}

}  // namespace vantely
