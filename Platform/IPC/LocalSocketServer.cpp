#include "Platform/IPC/LocalSocketServer.hpp"

#include <cstdint>
#include <deque>
#include <map>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/redirect_error.hpp>

#include "Platform/IPC/FrameReader.hpp"
#include "Platform/IPC/IPCError.hpp"
#include "Platform/IPC/PeerCheck.hpp"
#include "Platform/IPC/ServedLocalConnection.hpp"
#include "Platform/Net/AcceptFailure.hpp"
#include "Platform/Runtime/Actor.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/Deadline.hpp"
#include "Platform/Runtime/Task.hpp"

namespace vantely::ipc {
namespace {

namespace asio = runtime::asio;
using asio::local::stream_protocol;

/// What one receive asks for: a frame header and a large document in a few reads.
constexpr std::size_t serverReceiveBytes = 64 * 1024;
/// Peer checks running at once: the blocking-work pool's threads.
constexpr std::size_t mostPeerChecksAtOnce = 4;

class LocalSocketServerImpl final : public LocalSocketServer {
public:
    LocalSocketServerImpl(const asio::any_io_executor& executor, files::OwnedDescriptor listening,
                          std::filesystem::path socketPath, LocalServerSettings settings, Admission admission)
        : executor_(executor),
          actor_(executor),
          acceptor_(executor),
          socketPath_(std::move(socketPath)),
          settings_(std::move(settings)),
          admission_(std::move(admission)) {
        acceptor_.assign(stream_protocol(), listening.release());
    }

    asio::awaitable<void> run() override {
        auto self = shared();
        return actor_.run([self] { return self->serve(); });
    }
    void beginActivity() override {
        asio::post(actor_.executor(), [self = shared()] { self->changeBusy(+1); });
    }
    void endActivity() override {
        asio::post(actor_.executor(), [self = shared()] { self->changeBusy(-1); });
    }

private:
    std::shared_ptr<LocalSocketServerImpl> shared() {
        return std::static_pointer_cast<LocalSocketServerImpl>(shared_from_this());
    }

    asio::awaitable<void> serve() {
        auto self = shared();
        serving_ = true;
        runtime::Task<void> accepting = runtime::spawn(actor_.executor(), [self] { return self->acceptConnections(); });
        watchIdle();
        bool idled = false;
        std::exception_ptr failure;
        try {
            co_await idle_.wait();
            idled = true;
        } catch (...) {
            // Cancelled (the caller no longer wants the service), or the
            // listener failed.
            failure = std::current_exception();
        }
        co_await asio::this_coro::throw_if_cancelled(false);
        serving_ = false;
        accepting.cancel();
        // Ended otherwise than idle, the idle period still runs: it must not
        // keep the loop, or a process ending with its listener, waiting.
        idleWatch_.cancel();
        ++idleGeneration_;
        if (idled) {
            std::error_code ignored;
            std::filesystem::remove(socketPath_, ignored);
        }
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        // Each reader then ends and runs its connection's `ended`.
        for (auto& [id, connection] : connections_) connection->close();
        if (failure) std::rethrow_exception(failure);
        co_await accepting.join();
    }

    asio::awaitable<void> acceptConnections() {
        auto self = shared();
        runtime::CancellationToken token = co_await runtime::currentCancellation();
        // Closing the listener is what reliably ends a pending accept.
        runtime::CancellationRegistration closing = token.onCancel([self] {
            asio::post(self->actor_.executor(), [self] {
                boost::system::error_code ignored;
                self->acceptor_.close(ignored);
            });
        });
        net::AcceptPauses pauses;
        std::deque<runtime::Task<void>> checks;
        while (!token.isCancelled()) {
            auto room = roomForACheck(checks);
            co_await std::move(room);
            boost::system::error_code error;
            stream_protocol::socket socket = co_await acceptor_.async_accept(
                asio::make_strand(executor_), asio::redirect_error(asio::use_awaitable, error));
            if (token.isCancelled()) break;
            if (!error) {
                pauses.reset();
                checks.push_back(runtime::spawn(actor_.executor(), checkThenAdmit(self, std::move(socket))));
                continue;
            }
            switch (net::classifyAcceptFailure(error)) {
                case net::AcceptFailure::peerGaveUp:
                    continue;
                case net::AcceptFailure::momentary: {
                    auto pause = settings_.clock.sleep(pauses.next());
                    co_await std::move(pause);
                    continue;
                }
                case net::AcceptFailure::listenerUnusable:
                    idle_.fail(std::make_exception_ptr(boost::system::system_error(error)));
                    co_return;
            }
        }
    }

    /// Returns once fewer than the most peer checks at a time are running;
    /// connections wait in the listen backlog meanwhile.
    static asio::awaitable<void> roomForACheck(std::deque<runtime::Task<void>>& checks) {
        for (;;) {
            std::erase_if(checks, [](const runtime::Task<void>& check) { return check.isFinished(); });
            if (checks.size() < mostPeerChecksAtOnce) co_return;
            auto oldest = checks.front().join();
            co_await std::move(oldest);
        }
    }

    /// The peer check reads /proc and the kernel's socket diagnostics, a
    /// while for a peer with many descriptors: it runs apart, holding the
    /// socket so that its descriptor cannot be reused meanwhile.
    static asio::awaitable<void> checkThenAdmit(std::shared_ptr<LocalSocketServerImpl> self,
                                                stream_protocol::socket socket) {
        auto checking = runtime::spawn(
            blockingWorkExecutor(),
            [expected = self->settings_.expectedPeerExecutable, socket = std::move(socket)]() mutable
            -> asio::awaitable<std::pair<PeerCheck, stream_protocol::socket>> {
                PeerCheck check = checkPeer(socket.native_handle(), expected);
                co_return std::pair<PeerCheck, stream_protocol::socket>(check, std::move(socket));
            });
        auto outcome = checking.value();
        auto [check, checked] = co_await std::move(outcome);
        // A refused peer gets no byte and costs nothing: closed before any
        // read or write, never counted, never shown to the admission.
        if (check == PeerCheck::passed && self->serving_) self->admit(std::move(checked));
    }

    void admit(stream_protocol::socket socket) {
        auto connection = std::make_shared<ServedLocalConnection>(LocalStreamConnection::adopt(std::move(socket)),
                                                                  settings_.outboundQueueBytes);
        std::optional<ConnectionHandlers> handlers = admission_(connection);
        if (!handlers) {
            connection->close();
            return;
        }
        auto self = shared();
        std::uint64_t id = nextConnection_++;
        changeBusy(+1);
        connections_.emplace(id, connection);
        runtime::Task<void> writer =
            runtime::spawn(actor_.executor(), [connection] { return connection->writeQueued(); });
        runtime::spawn(actor_.executor(), [self, id, connection, handlers = std::move(*handlers), writer] {
            return self->readRequests(id, connection, handlers, writer);
        });
    }

    asio::awaitable<void> readRequests(std::uint64_t id, std::shared_ptr<ServedLocalConnection> connection,
                                       ConnectionHandlers handlers, runtime::Task<void> writer) {
        FrameReader reader({settings_.maximumRequestBytes, settings_.maximumDrainedRequestBytes,
                            settings_.oversizedRequestEndsConnection});
        // An oversized request left unread: nothing more is read, and the
        // answers queued so far still go out before the end.
        bool endingAfterQueued = false;
        /// Ends the connection unless the request begun is complete in time.
        runtime::Task<void> requestDeadline;
        try {
            while (!connection->isEnded() && !endingAfterQueued) {
                std::optional<Bytes> received = co_await connection->stream()->receive(serverReceiveBytes);
                if (!received) break;
                ByteView bytes(*received);
                while (!bytes.empty() && !connection->isEnded()) {
                    std::optional<ReceivedFrame> frame = reader.take(bytes);
                    if (!frame) break;
                    requestDeadline.cancel();
                    requestDeadline = {};
                    // Only requests come from a client: anything else breaks the exchange.
                    if (frame->kind != FrameKind::request) throw std::system_error(IPCError::illFormedFrame);
                    if (frame->document) {
                        handlers.request(frame->number, std::move(*frame->document));
                        continue;
                    }
                    handlers.oversizedRequest(frame->number);
                    if (settings_.oversizedRequestEndsConnection) {
                        endingAfterQueued = true;
                        break;
                    }
                }
                if (reader.midFrame() && !requestDeadline && settings_.incompleteRequestDeadline)
                    requestDeadline = runtime::spawn(
                        actor_.executor(), runtime::expireAfter(settings_.clock, *settings_.incompleteRequestDeadline,
                                                                [connection] { connection->close(); }));
            }
        } catch (...) {
            // Closed, failed or ill-framed: the connection ends all the same.
        }
        requestDeadline.cancel();
        if (endingAfterQueued) {
            // Still listed, so that the end of the service closes it too.
            connection->endAfterQueued();
            co_await writer.join();
        }
        connection->close();
        connections_.erase(id);
        handlers.ended();
        changeBusy(-1);
    }

    void changeBusy(int delta) {
        if (delta < 0 && busy_ == 0) return;
        busy_ = delta < 0 ? busy_ - 1 : busy_ + 1;
        if (busy_ > 0) {
            ++idleGeneration_;
            idleWatch_.cancel();
        } else {
            watchIdle();
        }
    }

    /// Starts the idle period; whatever makes the service busy cancels it.
    void watchIdle() {
        if (!serving_ || !settings_.idleExit || busy_ > 0) return;
        std::uint64_t generation = ++idleGeneration_;
        idleWatch_ = runtime::spawn(actor_.executor(), [self = shared(), generation]() -> asio::awaitable<void> {
            co_await self->settings_.clock.sleep(*self->settings_.idleExit);
            if (self->idleGeneration_ == generation) self->idle_.resume();
        });
    }

    asio::any_io_executor executor_;
    runtime::Actor actor_;
    stream_protocol::acceptor acceptor_;
    std::filesystem::path socketPath_;
    LocalServerSettings settings_;
    Admission admission_;
    // The rest only on the actor's strand.
    bool serving_ = false;
    /// Admitted connections and open activities.
    std::size_t busy_ = 0;
    std::uint64_t idleGeneration_ = 0;
    runtime::Task<void> idleWatch_;
    runtime::Completion<void> idle_;
    std::uint64_t nextConnection_ = 0;
    /// The admitted connections, to be ended with the service.
    std::map<std::uint64_t, std::shared_ptr<ServedLocalConnection>> connections_;
};

}  // namespace

std::shared_ptr<LocalSocketServer> LocalSocketServer::make(const asio::any_io_executor& executor,
                                                           files::OwnedDescriptor listening,
                                                           std::filesystem::path socketPath,
                                                           LocalServerSettings settings, Admission admission) {
    if (settings.maximumDrainedRequestBytes < settings.maximumRequestBytes)
        throw std::invalid_argument("the drained limit of requests is below the kept one");
    return std::make_shared<LocalSocketServerImpl>(executor, std::move(listening), std::move(socketPath),
                                                   std::move(settings), std::move(admission));
}

}  // namespace vantely::ipc
