#pragma once

// A link of a test's own between two network namespaces: the test's thread
// sits in a fresh namespace whose eth0 (10.77.0.20/24) is a veth to eth0
// (10.77.0.1/24) of a second namespace, the router's, where scripted routers
// listen. Both go when the test body ends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <thread>

#include "PortMappingNetwork/RouteSnapshotReader.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"
#include "tests/support/NetworkNamespace.hpp"
#include "tests/support/ScratchNetwork.hpp"

namespace vantely::testing {

/// The router's namespace, named so its peers' threads can enter it.
class ScratchRouterNamespace {
public:
    ScratchRouterNamespace() : name_("vupnp-" + std::to_string(getpid()) + "-" + std::to_string(counter()++)) {
        auto ok = [](const std::vector<std::string>& argv) {
            if (runProcess(argv).exitCode != 0) throw std::runtime_error("scratch link: " + argv[1] + " failed");
        };
        ok({"ip", "netns", "add", name_});
        ok({"ip", "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", name_});
        ok({"ip", "addr", "add", "10.77.0.20/24", "dev", "eth0"});
        ok({"ip", "link", "set", "eth0", "up"});
        ok({"ip", "-n", name_, "addr", "add", "10.77.0.1/24", "dev", "eth0"});
        ok({"ip", "-n", name_, "link", "set", "eth0", "up"});
        ok({"ip", "-n", name_, "link", "set", "lo", "up"});
    }
    ~ScratchRouterNamespace() { runProcess({"ip", "netns", "del", name_}); }
    ScratchRouterNamespace(const ScratchRouterNamespace&) = delete;
    ScratchRouterNamespace& operator=(const ScratchRouterNamespace&) = delete;

    const std::string& name() const { return name_; }
    /// Puts `host`/24 on the router's eth0 too: another device on the link.
    void addHost(const std::string& host) const {
        if (runProcess({"ip", "-n", name_, "addr", "add", host + "/24", "dev", "eth0"}).exitCode != 0)
            throw std::runtime_error("scratch link: address " + host + " not added");
    }

private:
    static std::atomic<int>& counter() {
        static std::atomic<int> next{0};
        return next;
    }
    std::string name_;
};

/// A TCP listener on `host`:`port` in the router's namespace (the router's
/// own address unless another was added there) that hands each connection (a
/// blocking descriptor) to `script` on its own thread.
class ScriptedRouter {
public:
    using Script = std::function<void(int connection)>;

    ScriptedRouter(const ScratchRouterNamespace& router, std::uint16_t port, Script script,
                   std::string host = "10.77.0.1") {
        std::promise<void> listening;
        auto ready = listening.get_future();
        thread_ = std::thread([this, &router, port, script = std::move(script), host, &listening] {
            enterNetworkNamespace(router.name());
            listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(port);
            inet_pton(AF_INET, host.c_str(), &address.sin_addr);
            int on = 1;
            ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
            ::listen(listener_, 8);
            listening.set_value();
            for (int connection; (connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
                script(connection);
                ::close(connection);
            }
        });
        ready.wait();
    }
    ~ScriptedRouter() {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    ScriptedRouter(const ScriptedRouter&) = delete;
    ScriptedRouter& operator=(const ScriptedRouter&) = delete;

private:
    int listener_ = -1;
    std::thread thread_;
};

/// Reads a request's head and its Content-Length body; the bytes read.
inline std::string readRequest(int connection) {
    std::string request;
    char piece[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        auto count = ::read(connection, piece, sizeof piece);
        if (count <= 0) return request;
        request.append(piece, static_cast<std::size_t>(count));
    }
    auto head = request.find("\r\n\r\n") + 4;
    auto field = request.find("Content-Length: ");
    std::size_t length = field < head ? std::stoul(request.substr(field + 16)) : 0;
    while (request.size() < head + length) {
        auto count = ::read(connection, piece, sizeof piece);
        if (count <= 0) break;
        request.append(piece, static_cast<std::size_t>(count));
    }
    return request;
}

inline void writeAll(int connection, std::string_view bytes) {
    while (!bytes.empty()) {
        auto count = ::write(connection, bytes.data(), bytes.size());
        if (count <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
}

/// Waits until the client closes its side.
inline void drainUntilClosed(int connection) {
    char piece[4096];
    while (::read(connection, piece, sizeof piece) > 0) {
    }
}

/// The link of the test's namespace, approved over this host's own readers.
inline ApprovedLink approveScratchLink(const runtime::asio::any_io_executor& executor) {
    auto index = if_nametoindex("eth0");
    Router router{address("10.77.0.1"), NetworkInterface{"eth0", index, InterfaceKind::wiredEthernet},
                  address("10.77.0.20")};
    return approveOn(executor, router, LinkReaders::system(RouteSnapshotReader(executor, runtime::Clock::continuous())));
}

}  // namespace vantely::testing
