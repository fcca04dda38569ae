#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "AccessService/Server/ServiceServer.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Subprocess.hpp"

// A service server on its own event-loop thread for the server's tests,
// with a test certificate authority, routes that echo, and the real peers
// (curl, a python websockets client) pointed at it.

namespace vantely::testing {

/// Polls `condition` until it holds; false when it still fails after a
/// generous while (a hang, not a measured time).
template <class Condition>
bool serverEventually(Condition condition) {
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return condition();
}

/// POST /echo answers its body (up to 1024 bytes), POST /echo-large too (up
/// to 1 MiB, more than one read's worth); GET /echo/0 to /echo/3
/// ("vantely-test-v1") echo each message of up to 1024 bytes, close with
/// CODE on the text "close:CODE", return on "return", and record how each
/// socket ended.
class EchoRoutes {
public:
    static constexpr std::size_t maximumBytes = 1024;
    static constexpr std::size_t maximumLargeBytes = 1 << 20;

    service::ServiceRoutes routes() const {
        service::ServiceRoutes routes;
        auto echoBody = [](service::ServiceRequest request) -> runtime::asio::awaitable<service::ServiceResponse> {
            co_return service::ServiceResponse{200, "application/octet-stream", std::move(request.body)};
        };
        routes.posts.push_back(service::PostRoute{"/echo", maximumBytes, echoBody});
        routes.posts.push_back(service::PostRoute{"/echo-large", maximumLargeBytes, echoBody});
        routes.sockets.push_back(service::SocketRoute{
            "/echo/", 4, "vantely-test-v1",
            [ends = ends_](std::shared_ptr<service::ServiceSocket> socket,
                           std::uint32_t) -> runtime::asio::awaitable<void> {
                for (;;) {
                    service::SocketEvent event = co_await socket->receive(maximumBytes);
                    if (const auto* closed = std::get_if<service::SocketClosed>(&event)) {
                        ends->withLock([&](std::vector<std::uint16_t>& codes) { codes.push_back(closed->code); });
                        co_return;
                    }
                    auto& message = std::get<service::SocketMessage>(event);
                    std::string text(message.data.begin(), message.data.end());
                    if (!message.binary && text == "return") co_return;
                    if (!message.binary && text.starts_with("close:")) {
                        socket->close(static_cast<std::uint16_t>(std::stoi(text.substr(6))));
                        co_return;
                    }
                    co_await socket->send(std::move(message));
                }
            }});
        return routes;
    }

    /// How the sockets the handler saw end ended, once `count` have.
    std::vector<std::uint16_t> endCodes(std::size_t count) const {
        serverEventually([&] {
            return ends_->withLock([&](const std::vector<std::uint16_t>& codes) { return codes.size() >= count; });
        });
        return ends_->withLock([](const std::vector<std::uint16_t>& codes) { return codes; });
    }

private:
    std::shared_ptr<runtime::LockedState<std::vector<std::uint16_t>>> ends_ =
        std::make_shared<runtime::LockedState<std::vector<std::uint16_t>>>();
};

struct CurlResult {
    std::string status;
    std::string body;
};

struct ServerHarnessSetup {
    bool tls = true;
    service::ServerLimits limits;
    runtime::Clock clock = runtime::Clock::continuous();
    /// Threads running the server's event loop.
    std::size_t threads = 1;

    static ServerHarnessSetup plain() {
        ServerHarnessSetup setup;
        setup.tls = false;
        return setup;
    }
};

/// A raw TCP connection to the server, for what no well-behaved client does:
/// it writes what it is told and reads until the server closes.
class RawServerConnection {
public:
    explicit RawServerConnection(std::uint16_t port) : socket_(context_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    }
    void send(const std::string& text) {
        if (!text.empty()) boost::asio::write(socket_, boost::asio::buffer(text));
    }
    /// The next `count` bytes; fewer when the server closes first or leaves
    /// them unsent for a generous while.
    std::string receive(std::size_t count) {
        auto missing = count - std::min(count, received_.size());
        boost::asio::async_read(socket_, boost::asio::dynamic_buffer(received_), boost::asio::transfer_at_least(missing),
                                [](boost::system::error_code, std::size_t) {});
        awaitRead();
        return take(count);
    }
    /// What comes up to and with `delimiter`, with the same bounds.
    std::string receiveThrough(const std::string& delimiter) {
        boost::asio::async_read_until(socket_, boost::asio::dynamic_buffer(received_), delimiter,
                                      [](boost::system::error_code, std::size_t) {});
        awaitRead();
        auto found = received_.find(delimiter);
        return take(found == std::string::npos ? received_.size() : found + delimiter.size());
    }
    std::string receiveUntilClosed() {
        std::string received = take(received_.size());
        boost::system::error_code error;
        boost::asio::read(socket_, boost::asio::dynamic_buffer(received), error);
        return received;
    }

private:
    void awaitRead() {
        context_.restart();
        // The bound only turns a server that never answers into a failure.
        context_.run_for(std::chrono::seconds(30));
        if (context_.stopped()) return;
        socket_.cancel();
        context_.run();
    }
    std::string take(std::size_t count) {
        std::string taken = received_.substr(0, count);
        received_.erase(0, taken.size());
        return taken;
    }

    boost::asio::io_context context_;
    boost::asio::ip::tcp::socket socket_;
    /// Read but not taken yet.
    std::string received_;
};

class ServiceServerHarness {
public:
    static constexpr const char* hostName = "access.vantely.app";

    explicit ServiceServerHarness(service::ServiceRoutes routes, ServerHarnessSetup setup = ServerHarnessSetup())
        : threads_(setup.threads) {
        service::ServerConfiguration configuration;
        configuration.listen.push_back(service::ListenAddress{"127.0.0.1", 0});
        configuration.limits = setup.limits;
        if (setup.tls) {
            EXPECT_TRUE(makeTestAuthority(directory_, hostName));
            configuration.certificate =
                service::ServerCertificateFiles{directory_.file("server.pem"), directory_.file("server-key.pem")};
        }
        server_ = service::ServiceServer::start(threads_.get_executor(), configuration, std::move(routes), setup.clock);
        secure_ = setup.tls;
    }

    ~ServiceServerHarness() {
        stop();
        server_.reset();
        threads_.join();
    }

    /// Stops the server as its destructor does first; its threads go on.
    void stop() { awaitOn(threads_.get_executor(), server_->stop()); }

    std::uint16_t port() const { return server_->endpoints().front().port(); }
    std::string caFile() const { return directory_.file("ca.pem"); }
    std::string url(const std::string& path, bool webSocket = false) const {
        std::string scheme = webSocket ? (secure_ ? "wss" : "ws") : (secure_ ? "https" : "http");
        return scheme + "://" + (secure_ ? hostName : "127.0.0.1") + ":" + std::to_string(port()) + path;
    }

    /// curl against the server (TLS 1.3, the test authority, no proxy, no redirects).
    CurlResult curl(const std::string& path, std::vector<std::string> options = {}) const {
        std::vector<std::string> command{"curl", "-sS", "--noproxy", "*", "--max-redirs", "0", "--max-time", "30",
                                         "-o", directory_.file("curl-body"), "-w", "%{http_code}"};
        if (secure_) {
            command.insert(command.end(), {"--tlsv1.3", "--cacert", caFile(), "--resolve",
                                           std::string(hostName) + ":" + std::to_string(port()) + ":127.0.0.1"});
        }
        command.insert(command.end(), options.begin(), options.end());
        command.push_back(url(path));
        std::remove(directory_.file("curl-body").c_str());
        auto result = runProcess(command);
        std::ifstream bodyFile(directory_.file("curl-body"), std::ios::binary);
        std::string body((std::istreambuf_iterator<char>(bodyFile)), std::istreambuf_iterator<char>());
        return CurlResult{result.output, body};
    }

    /// The python websockets client's lines for `steps` on `path`.
    std::vector<std::string> socketClient(const std::string& path, std::vector<std::string> arguments) const {
        std::vector<std::string> command{"/usr/bin/python3", sourceDirectory() + "/tests/AccessService/service_socket_client.py",
                                         url(path, true)};
        if (secure_) {
            command.insert(command.end(), {"--cafile", caFile(), "--connect-to", "127.0.0.1"});
        }
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto output = runProcess(command).output;
        std::vector<std::string> lines;
        std::size_t start = 0;
        for (std::size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(output.substr(start, end - start));
        return lines;
    }

    const TemporaryDirectory& directory() const { return directory_; }

private:
    TemporaryDirectory directory_;
    boost::asio::thread_pool threads_;
    std::shared_ptr<service::ServiceServer> server_;
    bool secure_ = true;
};

}  // namespace vantely::testing
