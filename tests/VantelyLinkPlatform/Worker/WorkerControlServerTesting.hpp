#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControlServer.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"
#include "tests/Platform/IPC/LocalServiceTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

// A worker that can offer nothing (no networking, a gateway whose signer,
// storage and transport fail closed, its intent in a scratch folder) behind
// the real control server, in a runtime folder of its own, reached over raw
// sockets by the test process itself: the same program, so it passes the
// peer check. Connection lifetimes run on a virtual clock, the worker on the
// real one.

namespace vantely::testing {

template <class T>
runtime::asio::awaitable<T> workerControlClosed() {
    throw GatewayFailure(GatewayError::closed);
    if constexpr (std::is_void_v<T>)
        co_return;
    else
        co_return T{};
}

/// Holds every caller of wait() while closed.
class WorkerControlGate {
public:
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    void open() {
        {
            std::lock_guard lock(mutex_);
            closed_ = false;
        }
        opened_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        opened_.wait(lock, [&] { return !closed_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool closed_ = false;
};

/// A worker that offers nothing: every dependency beyond its intent fails closed.
inline std::shared_ptr<AfterLoginWorker> closedWorker(const std::filesystem::path& intentFolder,
                                                      const runtime::asio::any_io_executor& executor) {
    HostAccessClock clock = HostAccessClock::live();
    HostAccessAuthority::Dependencies dependencies{
        PairingSigner{[] { return workerControlClosed<PairingDevice>(); },
                      [](Bytes) { return workerControlClosed<Bytes>(); }},
        PairingPersistence([] { return workerControlClosed<std::optional<GroupBundle>>(); },
                           [](GroupBundle) { return workerControlClosed<void>(); },
                           [] { return workerControlClosed<std::vector<GroupBundle>>(); },
                           [](GroupBundle) { return workerControlClosed<void>(); }),
        PairingTransport{[](PairingCommand) { return workerControlClosed<PairingReply>(); }},
        clock,
        [] { return UUID::random(); },
        [] { return Bytes(32, 0x5a); }};
    auto authority = HostAccessAuthority::create(executor, std::move(dependencies));
    auto gateway = HostGateway::create(authority, NativeScreenSharingConnector{[]() -> PreparedNativeScreenSharing {
                                           throw GatewayFailure(GatewayError::closed);
                                       }},
                                       clock, executor);
    return AfterLoginWorker::create(gateway, AfterLoginNetworking::unavailable(),
                                    AfterLoginIntentFileStore::inFolder(intentFolder).intentStore(), clock, executor);
}

/// One reply frame as the raw client reads it.
struct WorkerControlFrame {
    std::uint32_t number = 0;
    std::string document;
};

class WorkerControlServerTest : public ::testing::Test {
public:
    TemporaryDirectory scratch;
    const std::filesystem::path root{scratch.path()};
    files::UserEnvironment environment{.runtimeDirectory = (root / "runtime").string()};
    runtime::VirtualClock lifetimes;
    std::optional<boost::asio::thread_pool> pool;
    std::shared_ptr<AfterLoginWorker> worker;
    std::shared_ptr<AfterLoginWorkerControlServer> server;
    std::filesystem::path socketPath;
    /// Calls of the network closure, each held while `networkGate` is closed.
    std::atomic<int> networkCalls{0};
    WorkerControlGate networkGate;

    /// Starts the worker's pool, the worker and the server at `path` (by
    /// default the user's socket), activated.
    void serve(std::optional<std::filesystem::path> path = std::nullopt) {
        // Enough threads for every request held in the network closure and the rest.
        pool.emplace(WorkerXPCBudget::requestLimit + 8);
        std::filesystem::create_directory(root / "runtime");
        std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
        socketPath = path ? *path : AfterLoginWorkerControlServer::socketPath(environment);
        worker = closedWorker(root / "AfterLogin", pool->get_executor());
        server = AfterLoginWorkerControlServer::create(worker, network(), lifetimes.clock(), pool->get_executor(),
                                                       socketPath);
        server->activate();
    }

    WorkerXPCHandler::Network network() {
        return [this] {
            ++networkCalls;
            networkGate.wait();
            return LinkConnectivitySnapshot();
        };
    }

    void TearDown() override {
        networkGate.open();
        if (server) server->invalidate();
        server.reset();
        if (worker) awaitOn(pool->get_executor(), worker->stop());
        worker.reset();
        // Every connection's lifetime ends, so no sleeper outlives the pool;
        // with the server and the worker stopped, the pool then runs out of work.
        lifetimes.advance(std::chrono::hours(1));
        if (pool) pool->join();
    }

    files::OwnedDescriptor connect() { return ipc::testing::rawConnection(socketPath); }

    static void sendRequest(int socket, std::uint32_t number, const std::string& document) {
        ipc::testing::sendAll(socket, ipc::testing::frameBytes(ipc::FrameKind::request, number, document));
    }
    static void sendCommand(int socket, std::uint32_t number, const WorkerCommand& command) {
        sendRequest(socket, number, encodeWorkerCommand(command));
    }

    /// The next reply frame; nothing once the server has closed (or the read gave up).
    static std::optional<WorkerControlFrame> readFrame(int socket) {
        std::uint8_t header[ipc::frameHeaderBytes];
        if (!readExactly(socket, header, sizeof header)) return std::nullopt;
        auto at = [&](int offset) {
            return (std::uint32_t{header[offset]} << 24) | (std::uint32_t{header[offset + 1]} << 16) |
                   (std::uint32_t{header[offset + 2]} << 8) | std::uint32_t{header[offset + 3]};
        };
        EXPECT_EQ(header[4], static_cast<std::uint8_t>(ipc::FrameKind::reply));
        std::string document(at(0) - ipc::framePrefixBytes, '\0');
        if (!readExactly(socket, document.data(), document.size())) return std::nullopt;
        return WorkerControlFrame{at(5), std::move(document)};
    }

    static WorkerReply readReply(int socket) {
        std::optional<WorkerControlFrame> frame = readFrame(socket);
        if (!frame) throw std::runtime_error("the connection ended without a reply");
        return decodeWorkerReply(frame->document);
    }

    /// Sends `command` on a fresh connection and returns the reply.
    WorkerReply exchange(const WorkerCommand& command) {
        auto socket = connect();
        sendCommand(socket.get(), 1, command);
        return readReply(socket.get());
    }

    static WorkerCommand status() { return {WorkerCommand::Status{}}; }
    static WorkerReply failure(WorkerControlError error) { return {WorkerReply::Failure{error}}; }

    /// Whether the server has ended the connection without another byte.
    static bool endsWithoutAByte(int socket) { return ipc::testing::readToEnd(socket).empty(); }

private:
    static bool readExactly(int socket, void* into, std::size_t length) {
        auto* bytes = static_cast<std::uint8_t*>(into);
        std::size_t filled = 0;
        while (filled < length) {
            ssize_t count = ::recv(socket, bytes + filled, length - filled, 0);
            if (count <= 0) return false;
            filled += static_cast<std::size_t>(count);
        }
        return true;
    }
};

}  // namespace vantely::testing
