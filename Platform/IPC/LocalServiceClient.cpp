#include "Platform/IPC/LocalServiceClient.hpp"

#include <map>
#include <set>
#include <system_error>
#include <utility>

#include <boost/system/system_error.hpp>

#include "Platform/IPC/FrameReader.hpp"
#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/LocalStreamConnection.hpp"
#include "Platform/IPC/PeerCheck.hpp"
#include "Platform/IPC/ServiceLocation.hpp"
#include "Platform/IPC/ServiceSpawn.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::ipc {

namespace asio = runtime::asio;

namespace {

/// What one receive asks for: a frame header and a large document in a few reads.
constexpr std::size_t clientReceiveBytes = 64 * 1024;
/// Tries to connect after a start, and the pause between them: the service
/// listens before its starter exits, so these only cover a race with
/// another instance's start.
constexpr int connectAttemptsAfterStart = 3;
constexpr runtime::Clock::duration connectRetryPause = std::chrono::milliseconds(50);
/// A service holds its end of the connection once it has accepted it: how
/// long, and how often, the check looks for it there.
constexpr int serviceCheckAttempts = 100;
constexpr runtime::Clock::duration serviceCheckPause = std::chrono::milliseconds(10);
/// Requests whose callers gave up and whose replies are still to come: a
/// service that leaves more unanswered is stuck, and its connection ends.
constexpr std::size_t maximumAbandonedRequests = 64;

[[noreturn]] void unavailable(const std::string& why) { throw std::system_error(IPCError::serviceUnavailable, why); }

/// The connection, or nothing when nothing is there or nobody listens.
asio::awaitable<std::shared_ptr<LocalStreamConnection>> connectIfListening(const asio::any_io_executor& executor,
                                                                           const std::filesystem::path& path) {
    std::optional<boost::system::error_code> failure;
    try {
        std::shared_ptr<LocalStreamConnection> stream = co_await LocalStreamConnection::connect(executor, path);
        co_return stream;
    } catch (const boost::system::system_error& error) {
        failure = error.code();
    }
    if (*failure == boost::system::errc::no_such_file_or_directory ||
        *failure == boost::system::errc::connection_refused)
        co_return nullptr;
    unavailable("cannot connect to " + path.string() + ": " + failure->message());
}

asio::awaitable<std::shared_ptr<LocalStreamConnection>> reachService(const asio::any_io_executor& executor,
                                                                     const std::filesystem::path& path,
                                                                     const LocalClientSettings& settings) {
    std::shared_ptr<LocalStreamConnection> stream = co_await connectIfListening(executor, path);
    if (stream || !settings.spawnArguments) co_return stream;
    // Whatever the starter's end (one that lost the race to another
    // instance's start fails, yet a service is there), connecting decides.
    co_await spawnService(*settings.spawnArguments, settings.environment, settings.clock);
    for (int attempt = 0; attempt < connectAttemptsAfterStart && !stream; ++attempt) {
        if (attempt > 0) co_await settings.clock.sleep(connectRetryPause);
        std::shared_ptr<LocalStreamConnection> retried = co_await connectIfListening(executor, path);
        stream = std::move(retried);
    }
    co_return stream;
}

asio::awaitable<void> checkService(LocalStreamConnection& stream, const LocalClientSettings& settings) {
    for (int attempt = 1;; ++attempt) {
        PeerCheck check = checkPeer(stream.descriptor(), settings.expectedPeerExecutable);
        if (check == PeerCheck::passed) co_return;
        if (check == PeerCheck::refused || attempt == serviceCheckAttempts) {
            stream.close();
            unavailable("the listener of " + settings.serviceName + " is not the expected service");
        }
        co_await settings.clock.sleep(serviceCheckPause);
    }
}

}  // namespace

class LocalServiceClient::Channel : public std::enable_shared_from_this<Channel> {
public:
    Channel(std::shared_ptr<LocalStreamConnection> stream, std::size_t maximumDocumentBytes)
        : stream_(std::move(stream)), maximumDocumentBytes_(maximumDocumentBytes) {}

    void start(const asio::any_io_executor& executor) {
        runtime::spawn(executor, [self = shared_from_this()] { return self->readFrames(); });
        runtime::spawn(executor, [self = shared_from_this()] { return self->writeFrames(); });
    }

    asio::awaitable<std::string> request(std::string document) {
        auto entry = pending_.withLock([](Pending& pending) -> std::optional<Waiting> {
            if (pending.ended) return std::nullopt;
            // 0 is a pushed state's number; a number whose reply may still come is skipped.
            do ++pending.lastNumber;
            while (pending.lastNumber == 0 || pending.waiting.contains(pending.lastNumber) ||
                   pending.abandoned.contains(pending.lastNumber));
            runtime::Completion<std::string> reply;
            pending.waiting.emplace(pending.lastNumber, reply);
            return Waiting{pending.lastNumber, reply};
        });
        if (!entry) throw std::system_error(IPCError::connectionEnded);
        outgoing_.yield(
            makeFrame(FrameKind::request, entry->number, std::make_shared<const std::string>(std::move(document))));
        std::exception_ptr failure;
        std::string reply;
        try {
            reply = co_await entry->reply.wait();
        } catch (...) {
            failure = std::current_exception();
        }
        bool tooManyAbandoned = pending_.withLock([&](Pending& pending) {
            // Still waiting after a failure: the caller gave up (cancelled,
            // timed out), and the reply that may yet come is dropped.
            if (pending.waiting.erase(entry->number) == 0 || !failure) return false;
            pending.abandoned.insert(entry->number);
            return pending.abandoned.size() > maximumAbandonedRequests;
        });
        if (tooManyAbandoned) close();
        if (failure) std::rethrow_exception(failure);
        co_return reply;
    }

    /// Ends the connection; waiting requests fail with `reason`.
    void close(IPCError reason = IPCError::connectionEnded) {
        auto previous = pending_.close(Pending{{}, {}, 0, true});
        if (!previous) return;
        for (auto& [number, reply] : previous->waiting) reply.fail(std::make_exception_ptr(std::system_error(reason)));
        states.finish();
        outgoing_.finish();
        stream_->close();
    }

    runtime::AsyncStream<std::string> states{runtime::BufferingPolicy::bufferingNewest(1)};

private:
    struct Waiting {
        std::uint32_t number = 0;
        runtime::Completion<std::string> reply;
    };
    struct Pending {
        std::map<std::uint32_t, runtime::Completion<std::string>> waiting;
        /// Requests whose callers gave up before their replies came.
        std::set<std::uint32_t> abandoned;
        std::uint32_t lastNumber = 0;
        bool ended = false;
    };

    /// Hands a reply to its request, or drops it when its caller gave up;
    /// false when no request was sent with its number.
    bool deliverReply(std::uint32_t number, std::string document) {
        std::optional<runtime::Completion<std::string>> reply;
        bool known = pending_.withLock([&](Pending& pending) {
            auto waiting = pending.waiting.find(number);
            if (waiting == pending.waiting.end()) return pending.abandoned.erase(number) == 1;
            reply = waiting->second;
            pending.waiting.erase(waiting);
            return true;
        });
        if (reply) reply->resume(std::move(document));
        return known;
    }

    asio::awaitable<void> readFrames() {
        // Nothing longer is drained: a service that sends it is broken.
        FrameReader reader({maximumDocumentBytes_, maximumDocumentBytes_});
        IPCError reason = IPCError::connectionEnded;
        try {
            while (true) {
                std::optional<Bytes> received = co_await stream_->receive(clientReceiveBytes);
                if (!received) break;
                ByteView bytes(*received);
                while (!bytes.empty()) {
                    std::optional<ReceivedFrame> frame = reader.take(bytes);
                    if (!frame) break;
                    // A request, or a reply nobody waits for, breaks the exchange.
                    bool understood = frame->document && (frame->kind == FrameKind::reply
                                                              ? deliverReply(frame->number, std::move(*frame->document))
                                                              : frame->kind == FrameKind::pushedState);
                    if (!understood) throw std::system_error(IPCError::illFormedFrame);
                    if (frame->kind == FrameKind::pushedState) states.yield(std::move(*frame->document));
                }
            }
        } catch (const std::system_error& failure) {
            // A service that broke the framing (an oversized reply among it)
            // is told apart from one that went away.
            if (failure.code() == IPCError::illFormedFrame) reason = IPCError::illFormedFrame;
        } catch (...) {
            // Closed or failed: the connection ends all the same.
        }
        close(reason);
    }

    asio::awaitable<void> writeFrames() {
        try {
            while (true) {
                std::optional<OutboundFrame> frame = co_await outgoing_.next();
                if (!frame) break;
                std::vector<asio::const_buffer> buffers{asio::buffer(frame->header), asio::buffer(*frame->document)};
                co_await stream_->send(std::move(buffers));
            }
        } catch (...) {
            // The connection failed or was closed here.
        }
        close();
    }

    std::shared_ptr<LocalStreamConnection> stream_;
    std::size_t maximumDocumentBytes_;
    runtime::LockedState<Pending> pending_;
    runtime::AsyncStream<OutboundFrame> outgoing_;
};

asio::awaitable<std::shared_ptr<LocalServiceClient>> LocalServiceClient::connect(asio::any_io_executor executor,
                                                                                 LocalClientSettings settings) {
    ServiceLocation location = serviceLocation(settings.serviceName, settings.environment);
    std::shared_ptr<LocalStreamConnection> stream = co_await reachService(executor, location.socketPath, settings);
    if (!stream) unavailable("nothing serves " + location.socketPath.string());
    co_await checkService(*stream, settings);
    auto channel = std::make_shared<Channel>(std::move(stream), settings.maximumDocumentBytes);
    channel->start(executor);
    co_return std::shared_ptr<LocalServiceClient>(new LocalServiceClient(std::move(channel)));
}

LocalServiceClient::LocalServiceClient(std::shared_ptr<Channel> channel) : channel_(std::move(channel)) {}

LocalServiceClient::~LocalServiceClient() { channel_->close(); }

asio::awaitable<std::string> LocalServiceClient::request(std::string document) {
    auto channel = channel_;
    std::string reply = co_await channel->request(std::move(document));
    co_return reply;
}

runtime::AsyncStream<std::string> LocalServiceClient::pushedStates() const { return channel_->states; }

void LocalServiceClient::close() { channel_->close(); }

}  // namespace vantely::ipc
