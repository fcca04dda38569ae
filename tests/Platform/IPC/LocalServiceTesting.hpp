/*
 * Runs a local service named "echo" inside the test process and gives tests two ways to reach it:
 * a protocol client and a raw byte socket. A test calls serve() first; it opens the socket,
 * records its path and spawns the server on the fixture's peer thread, and both kinds of
 * connection need it running. Handlers from loggingAdmission() record what arrives in a shared
 * ServedLog, which the test thread reads under its mutex. TearDown() stops the server before the
 * members it uses are destroyed.
 */
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/IPC/Frame.hpp"
#include "Platform/IPC/ListeningService.hpp"
#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/Runtime/Task.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/UnixSocketConnection.hpp"

// A local service served in the test process, in a runtime directory of
// its own: the test executable is the peer both halves expect.

namespace vantely::ipc::testing {

using namespace vantely::testing;

inline std::filesystem::path ownExecutable() { return std::filesystem::canonical("/proc/self/exe"); }

/// A frame's bytes as written to the socket.
inline Bytes frameBytes(FrameKind kind, std::uint32_t number, const std::string& document) {
    OutboundFrame frame = makeFrame(kind, number, std::make_shared<const std::string>(document));
    Bytes bytes(frame.header.begin(), frame.header.end());
    append(bytes, viewOf(document));
    return bytes;
}

/// A blocking client socket that speaks bytes, not the protocol; its reads
/// give up after 30 s so a missing answer fails the test.
inline files::OwnedDescriptor rawConnection(const std::filesystem::path& socketPath) {
    auto socket = connectUnixSocket(socketPath);
    EXPECT_TRUE(socket) << "nothing accepts on " << socketPath;
    if (!socket) return {};
    timeval limit{30, 0};
    ::setsockopt(socket->get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return std::move(*socket);
}

inline void sendAll(int socket, const Bytes& bytes) {
    // MSG_NOSIGNAL turns a peer that has already hung up into an EPIPE result; without it SIGPIPE
    // would kill the whole test process.
    ASSERT_EQ(::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

/// Everything the peer sends until it closes (or the read gives up).
inline Bytes readToEnd(int socket) {
    Bytes received;
    std::uint8_t buffer[4096];
    while (true) {
        ssize_t count = ::recv(socket, buffer, sizeof buffer, 0);
        // Zero is the peer's orderly close, negative a reset or the receive timeout. The caller
        // can't tell them apart, so an empty result alone doesn't prove that the peer closed.
        if (count <= 0) break;
        received.insert(received.end(), buffer, buffer + count);
    }
    return received;
}

/// What the serving code saw, from the server's strand.
struct ServedLog {
    std::mutex mutex;
    std::vector<std::shared_ptr<ServedConnection>> admitted;
    std::vector<std::pair<std::uint32_t, std::string>> requests;
    std::vector<std::uint32_t> oversized;
    int ended = 0;

    // Runs `body` on the log with the mutex held. The plain `auto` return type drops references,
    // so a result such as `l.requests` leaves as a copy and can be read after the lock is
    // released.
    template <class Body>
    auto withLock(Body body) {
        std::lock_guard lock(mutex);
        return body(*this);
    }
};

class LocalServiceFixture : public ::testing::Test {
public:
    // Declaration order matters here: `environment` reads this directory's path when it is
    // initialised, and destruction runs backwards, so the serve task and the server go before the
    // thread they run on, and the directory goes last.
    TemporaryDirectory runtimeDirectory;
    files::UserEnvironment environment{.runtimeDirectory = runtimeDirectory.path()};
    PeerThread thread;
    std::shared_ptr<ServedLog> log = std::make_shared<ServedLog>();
    std::filesystem::path socketPath;
    std::shared_ptr<LocalSocketServer> server;
    runtime::Task<void> serving;

    static LocalServerSettings serverSettings() {
        LocalServerSettings settings;
        settings.expectedPeerExecutable = ownExecutable();
        // The two limits leave a band to test: a document of 11 to 20 bytes is too long to be
        // served but short enough to be drained, after which the connection goes on.
        settings.maximumRequestBytes = 10;
        settings.maximumDrainedRequestBytes = 20;
        settings.clock = runtime::Clock::continuous();
        return settings;
    }

    /// Handlers that log, and answer each request through `answer`.
    LocalSocketServer::Admission loggingAdmission(
        std::function<void(ServedConnection&, std::uint32_t, const std::string&)> answer = {}) {
        // The handlers capture the shared log rather than the fixture, so they stay valid however
        // long a connection keeps them.
        return [log = log, answer](std::shared_ptr<ServedConnection> connection) {
            log->withLock([&](ServedLog& l) { l.admitted.push_back(connection); });
            // These handlers are made for this very connection; a strong pointer inside them could
            // keep it alive through itself.
            std::weak_ptr<ServedConnection> weak = connection;
            ConnectionHandlers handlers;
            handlers.request = [log, answer, weak](std::uint32_t number, std::string document) {
                log->withLock([&](ServedLog& l) { l.requests.emplace_back(number, document); });
                // With no `answer` given, requests are logged and get no reply, so a client
                // awaiting one would wait in vain.
                if (auto connection = weak.lock(); connection && answer) answer(*connection, number, document);
            };
            handlers.oversizedRequest = [log](std::uint32_t number) {
                log->withLock([&](ServedLog& l) { l.oversized.push_back(number); });
            };
            handlers.ended = [log] { log->withLock([](ServedLog& l) { ++l.ended; }); };
            return std::optional<ConnectionHandlers>(std::move(handlers));
        };
    }

    void serve(LocalServerSettings settings, LocalSocketServer::Admission admission) {
        auto service = startListeningService("echo", environment, ServiceStart::foreground);
        ASSERT_TRUE(service);
        socketPath = service->location.socketPath;
        server = LocalSocketServer::make(thread.executor(), std::move(service->listening), socketPath,
                                         std::move(settings), std::move(admission));
        serving = runtime::spawn(thread.executor(), server->run());
    }

    LocalClientSettings clientSettings() const {
        LocalClientSettings settings;
        settings.serviceName = "echo";
        settings.environment = environment;
        settings.expectedPeerExecutable = ownExecutable();
        // Small on purpose: a reply of 101 bytes is already too long for this client.
        settings.maximumDocumentBytes = 100;
        settings.clock = runtime::Clock::continuous();
        return settings;
    }

    // Blocks the test thread while the connect runs on the peer thread. A failure comes out here
    // as the exception the connect threw, which the refusal tests rely on.
    std::shared_ptr<LocalServiceClient> connectClient(LocalClientSettings settings) {
        return awaitOn(thread.executor(), LocalServiceClient::connect(thread.executor(), std::move(settings)));
    }

    std::string request(const std::shared_ptr<LocalServiceClient>& client, std::string document) {
        return awaitOn(thread.executor(), client->request(std::move(document)));
    }

    std::size_t admittedCount() {
        return log->withLock([](ServedLog& l) { return l.admitted.size(); });
    }

    void TearDown() override {
        // Empty when the test never got as far as spawning the server. Otherwise cancelling only
        // asks for the end, so wait for it before the members are destroyed.
        if (!serving) return;
        serving.cancel();
        EXPECT_TRUE(eventually([&] { return serving.isFinished(); }));
    }
};

}  // namespace vantely::ipc::testing
