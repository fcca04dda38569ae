// The measuring end of bench/relay-loopback.sh: bytes from a local client
// through the controller's one-shot relay listener, the splice and an
// in-memory relay stream into the host's loopback connection and its local
// listener; beside the same transfer forwarded by socat on loopback. Prints
// the goodput in bytes per second.
//
//   relay_loopback_benchmark bridge [--bytes N]
//   relay_loopback_benchmark forward --connect PORT --listen PORT [--bytes N]
//     socat forwards from --connect to --listen, where this tool's sink listens.

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>

#include <boost/asio/thread_pool.hpp>

#include "bench/CommandLine.hpp"
#include "tests/support/Await.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/VantelyAccessClient/Relay/RelayLoopbackTesting.hpp"
#include "VantelyAccessClient/Relay/RelayLoopbackListener.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"

namespace vantely::bench {
namespace {

using testing::TestSocket;
namespace asio = runtime::asio;

constexpr std::size_t chunkBytes = 65536;

/// Writes `total` bytes on a thread of its own while the sink reads them;
/// the transfer's goodput from the first byte written to the last one read.
double transfer(const TestSocket& source, const TestSocket& sink, std::uint64_t total) {
    auto begin = std::chrono::steady_clock::now();
    std::thread writer([&] {
        Bytes chunk(chunkBytes, 0x5a);
        for (std::uint64_t sent = 0; sent < total; sent += chunk.size()) source.sendAll(chunk);
    });
    Bytes buffer(4 * chunkBytes);
    std::uint64_t received = 0;
    while (received < total) {
        ssize_t count = ::recv(sink.fd(), buffer.data(), buffer.size(), 0);
        if (count <= 0) {
            writer.join();
            throw std::runtime_error("the transfer ended early");
        }
        received += static_cast<std::uint64_t>(count);
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - begin;
    writer.join();
    return static_cast<double>(total) / elapsed.count();
}

double throughBridge(std::uint64_t total) {
    asio::thread_pool pool(2);
    LoopbackChannelOptions options;
    options.executor = pool.get_executor();
    TestSocket sinkListener = testing::listenOnLoopback();
    RelayLoopbackConnection host(sinkListener.localPort(), options);
    testing::awaitOn(pool.get_executor(), host.start());
    TestSocket sink = testing::acceptOn(sinkListener);

    testing::MemoryRelayPipe relay;
    auto listener = RelayLoopbackListener::create(relay.first(), options);
    net::HostPortEndpoint endpoint = testing::awaitOn(pool.get_executor(), listener->start());
    auto hostSide = runtime::spawn(pool.get_executor(), OpaqueRelayStream::bridge(host.stream(), relay.second()));
    TestSocket source = testing::connectToLoopback(endpoint.port);
    double goodput = transfer(source, sink, total);
    listener->close();
    host.close();
    hostSide.cancel();
    pool.join();
    return goodput;
}

double throughForwarder(std::uint16_t connect, std::uint16_t listen, std::uint64_t total) {
    TestSocket sinkListener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int reuse = 1;
    ::setsockopt(sinkListener.fd(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address = testing::loopbackAddress(listen);
    if (::bind(sinkListener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(sinkListener.fd(), 1) != 0)
        throw std::runtime_error("cannot listen for the forwarder");
    TestSocket source = testing::connectToLoopback(connect);
    if (source.fd() < 0) throw std::runtime_error("the forwarder is not listening");
    TestSocket sink = testing::acceptOn(sinkListener);
    return transfer(source, sink, total);
}

int run(int argc, char** argv) {
    if (argc < 2) throw std::runtime_error("usage: relay_loopback_benchmark bridge|forward [--name value]...");
    const std::string mode = argv[1];
    auto values = options(argc, argv);
    const std::uint64_t total = byteCount(values, 1ull << 30);
    double goodput = 0;
    if (mode == "bridge")
        goodput = throughBridge(total);
    else if (mode == "forward")
        goodput = throughForwarder(static_cast<std::uint16_t>(std::stoi(values.at("--connect"))),
                                   static_cast<std::uint16_t>(std::stoi(values.at("--listen"))), total);
    else
        throw std::runtime_error("unknown mode " + mode);
    std::printf("%.0f\n", goodput);
    return 0;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    try {
        return vantely::bench::run(argc, argv);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "relay_loopback_benchmark: %s\n", error.what());
        return 1;
    }
}
