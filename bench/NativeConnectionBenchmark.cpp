// The measuring ends of bench/native-connection.sh: a relay that, for every
// viewer it accepts, opens a connection to the Screen Sharing server on 5900
// and joins the two through the gateway's reported bridge, as the host
// gateway does; the connection is LoopbackRFBConnection::connector()'s (the
// service checks, then the consent front in transparent mode) or, as the
// baseline of the relay hop itself, a plain loopback TCP connection. And a
// viewer that asks for full raw framebuffer updates one after another and
// prints how many arrived per second.
//
//   native_connection_benchmark relay --listen PORT --through connector|tcp
//   native_connection_benchmark view --port PORT --seconds S

#include <unistd.h>

#include <algorithm>
#include <array>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "bench/CommandLine.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::bench {
namespace {

namespace asio = runtime::asio;
using asio::ip::tcp;

/// Joins one accepted viewer to a new connection of `server` until either ends.
asio::awaitable<void> relayOne(std::shared_ptr<net::TCPConnection> viewer, NativeScreenSharingConnector server) {
    PreparedNativeScreenSharing native = server.prepare();
    native.start();
    try {
        auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(
            UUID::random(), runtime::Clock::continuous().now(), AccessDiagnostics::record);
        auto bridging = bridgeReportedGatewayStreams(diagnostics, testing::gatewayStreamOver(viewer), native.stream,
                                                     GatewayWritePermit::unrestricted(), [viewer, native] {
                                                         viewer->close();
                                                         native.stream.close();
                                                     });
        co_await std::move(bridging);
    } catch (const std::exception&) {
        // The viewer hangs up when its time is over.
    }
    viewer->close();
    native.stream.close();
}

asio::awaitable<void> acceptForever(std::uint16_t listenPort, NativeScreenSharingConnector server) {
    auto executor = co_await asio::this_coro::executor;
    net::TCPLoopbackListener listener(executor, listenPort);
    for (;;) {
        auto peer = co_await listener.accept();
        runtime::spawn(executor, relayOne(std::move(peer), server));
    }
}

std::uint16_t u16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]); }
std::uint32_t u32(const std::uint8_t* bytes) { return std::uint32_t(u16(bytes)) << 16 | u16(bytes + 2); }

template <std::size_t N>
std::array<std::uint8_t, N> readArray(tcp::socket& socket) {
    std::array<std::uint8_t, N> bytes;
    asio::read(socket, asio::buffer(bytes));
    return bytes;
}

/// The RFB 3.8 opening with security None (RFC 6143 7.1 to 7.3); the screen's width, height and bytes per pixel.
struct Screen {
    std::uint16_t width, height;
    std::size_t bytesPerPixel;
};

Screen openSession(tcp::socket& socket) {
    readArray<12>(socket);
    asio::write(socket, asio::buffer(std::string("RFB 003.008\n")));
    auto count = readArray<1>(socket);
    if (count[0] == 0) throw std::runtime_error("the server refused the connection");
    std::vector<std::uint8_t> types(count[0]);
    asio::read(socket, asio::buffer(types));
    if (std::find(types.begin(), types.end(), 1) == types.end()) throw std::runtime_error("no security None");
    asio::write(socket, asio::buffer(std::vector<std::uint8_t>{1}));
    if (u32(readArray<4>(socket).data()) != 0) throw std::runtime_error("security failed");
    asio::write(socket, asio::buffer(std::vector<std::uint8_t>{1}));  // shared
    auto init = readArray<24>(socket);
    std::vector<std::uint8_t> name(u32(init.data() + 20));
    if (name.size() > 4096) throw std::runtime_error("name too long");
    asio::read(socket, asio::buffer(name));
    // SetEncodings: raw only.
    asio::write(socket, asio::buffer(std::vector<std::uint8_t>{2, 0, 0, 1, 0, 0, 0, 0}));
    return {u16(init.data()), u16(init.data() + 2), std::size_t(init[4] / 8)};
}

/// Reads one FramebufferUpdate of raw rectangles, skipping other server messages.
void readUpdate(tcp::socket& socket, const Screen& screen, std::vector<std::uint8_t>& pixels) {
    for (;;) {
        auto type = readArray<1>(socket);
        if (type[0] == 0) break;
        if (type[0] == 2) continue;  // Bell
        throw std::runtime_error("unexpected server message " + std::to_string(type[0]));
    }
    auto header = readArray<3>(socket);
    for (std::uint16_t rectangle = 0; rectangle < u16(header.data() + 1); ++rectangle) {
        auto place = readArray<12>(socket);
        const std::size_t length = std::size_t(u16(place.data() + 4)) * u16(place.data() + 6) * screen.bytesPerPixel;
        if (u32(place.data() + 8) != 0 || length > pixels.size()) throw std::runtime_error("not a raw rectangle");
        asio::read(socket, asio::buffer(pixels.data(), length));
    }
}

int view(std::uint16_t port, double seconds) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), port});
    socket.set_option(tcp::no_delay(true));
    const Screen screen = openSession(socket);
    std::vector<std::uint8_t> pixels(std::size_t(screen.width) * screen.height * screen.bytesPerPixel);
    const std::array<std::uint8_t, 10> request{3, 0, 0, 0, 0, 0, std::uint8_t(screen.width >> 8),
                                               std::uint8_t(screen.width), std::uint8_t(screen.height >> 8),
                                               std::uint8_t(screen.height)};
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::duration<double>(seconds);
    std::uint64_t updates = 0;
    auto now = start;
    for (; now < end; now = std::chrono::steady_clock::now()) {
        asio::write(socket, asio::buffer(request));
        readUpdate(socket, screen, pixels);
        ++updates;
    }
    std::printf("%.2f\n", double(updates) / std::chrono::duration<double>(now - start).count());
    return 0;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    using namespace vantely;
    auto values = bench::options(argc, argv);
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "relay" && values.count("--listen") && (values["--through"] == "connector" || values["--through"] == "tcp")) {
        bench::keepFreedBuffers();
        const NativeScreenSharingConnector server =
            values["--through"] == "connector"
                ? LoopbackRFBConnection::connector()
                : testing::loopbackScreenSharing(traversalExecutor(), NativeScreenSharingProbe::defaultPort);
        // The process's network loop, where the loopback connection runs too:
        // the relay's pumps, the viewer's socket and the server's share one
        // thread, as a host's gateway and its connections do.
        auto relaying = runtime::spawn(
            traversalExecutor(), bench::acceptForever(static_cast<std::uint16_t>(std::stoul(values["--listen"])), server));
        for (;;) ::pause();  // until the script ends it
    }
    if (mode == "view" && values.count("--port") && values.count("--seconds")) {
        try {
            return bench::view(static_cast<std::uint16_t>(std::stoul(values["--port"])), std::stod(values["--seconds"]));
        } catch (const std::exception& error) {
            std::fprintf(stderr, "viewer: %s\n", error.what());
            return 1;
        }
    }
    std::fprintf(stderr, "usage: %s relay --listen PORT --through connector|tcp | view --port PORT --seconds S\n", argv[0]);
    return 2;
}
