#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Net/TCPConnection.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TCPGatewayStream.hpp"

extern char** environ;

namespace vantely {
namespace {

using runtime::asio::awaitable;
using runtime::asio::ip::tcp;
using runtime::testing::TestLoop;
using testing::gatewayStreamOver;

awaitable<std::shared_ptr<net::TCPConnection>> connectToLoopback(std::uint16_t port) {
    auto executor = co_await runtime::asio::this_coro::executor;
    co_return co_await net::TCPConnection::connect(executor, tcp::endpoint(runtime::asio::ip::address_v4::loopback(), port));
}

/// A port the kernel just handed out and took back.
std::uint16_t freeLoopbackPort() {
    runtime::asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(runtime::asio::ip::address_v4::loopback(), 0));
    return acceptor.local_endpoint().port();
}

/// An X display number nobody holds a lock on.
std::optional<int> freeDisplay() {
    for (int display = 40; display < 100; ++display)
        if (!std::filesystem::exists("/tmp/.X" + std::to_string(display) + "-lock") &&
            !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(display)))
            return display;
    return std::nullopt;
}

/// TigerVNC's X server with an RFB listener on a loopback port; stopped by pid.
class VNCServer {
public:
    VNCServer(int display, std::uint16_t port, const std::string& logPath) : port_(port) {
        std::vector<std::string> argv{"Xvnc", "-localhost", "-SecurityTypes", "None", ":" + std::to_string(display),
                                      "-rfbport", std::to_string(port)};
        std::vector<char*> args;
        for (auto& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawnp(&pid_, "Xvnc", &actions, nullptr, args.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~VNCServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    VNCServer(const VNCServer&) = delete;
    VNCServer& operator=(const VNCServer&) = delete;

    /// Waits until the RFB port accepts a connection; false when the server
    /// could not start or exited.
    bool waitUntilListening() {
        if (pid_ <= 0) return false;
        auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < giveUp) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return false;
            }
            runtime::asio::io_context context;
            tcp::socket probe(context);
            boost::system::error_code error;
            probe.connect(tcp::endpoint(runtime::asio::ip::address_v4::loopback(), port_), error);
            if (!error) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    pid_t pid_ = 0;
    std::uint16_t port_;
};

TEST(NativeRFBBannerPeer, ReadsTheBannerOfARealVNCServer) {
    auto display = freeDisplay();
    if (!display) GTEST_SKIP() << "no free X display number between :40 and :99 for Xvnc";
    testing::TemporaryDirectory directory;
    std::uint16_t port = freeLoopbackPort();
    VNCServer server(*display, port, directory.file("Xvnc.log"));
    if (!server.waitUntilListening())
        GTEST_SKIP() << "Xvnc (package tigervnc-standalone-server) could not start on :" << *display << " port "
                     << port << ": " << directory.read("Xvnc.log");

    TestLoop loop;
    auto connection = loop.run(connectToLoopback(port));
    auto stream = gatewayStreamOver(connection);
    Bytes banner = loop.run(stream.receiveExactly(NativeRFBBanner::length));
    EXPECT_TRUE(NativeRFBBanner::isValid(banner)) << textOf(banner);
    EXPECT_EQ(textOf(banner).substr(0, 8), "RFB 003.");
    // The viewer's answer goes through an unrestricted permit on this side.
    loop.run(stream.sendChunk(banner, GatewayWritePermit::unrestricted()));
    stream.close();
}

/// A loopback peer that greets every connection with `greeting` and hangs up.
awaitable<void> greetOnce(net::TCPLoopbackListener& listener, Bytes greeting) {
    auto connection = co_await listener.accept();
    co_await connection->send(std::move(greeting));
    co_await connection->finishWrites();
    connection->close();
}

TEST(NativeRFBBannerPeer, RefusesAPeerThatIsNoVNCServer) {
    TestLoop loop;
    struct Case {
        std::string greeting;
        std::optional<GatewayError> failure;
    };
    for (const auto& [greeting, failure] : {Case{"SSH-2.0-OpenSSH_9.2p1\r\n", std::nullopt},
                                            Case{"HTTP/1.1 400 Bad Request\r\n", std::nullopt},
                                            Case{"RFB 0", GatewayError::closed}}) {
        net::TCPLoopbackListener listener(loop.executor());
        auto peer = runtime::spawn(loop.executor(), greetOnce(listener, bytesOf(greeting)));
        auto stream = gatewayStreamOver(loop.run(connectToLoopback(listener.port())));
        try {
            Bytes banner = loop.run(stream.receiveExactly(NativeRFBBanner::length));
            EXPECT_FALSE(failure) << greeting;
            EXPECT_FALSE(NativeRFBBanner::isValid(banner)) << greeting;
        } catch (const GatewayFailure& error) {
            EXPECT_EQ(error.code(), failure) << greeting;
        }
        loop.wait(peer);
        stream.close();
    }
}

}  // namespace
}  // namespace vantely
