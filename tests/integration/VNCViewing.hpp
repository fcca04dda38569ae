#pragma once

// A real viewer's look at a VNC server, directly or through a paired
// route's stream: vncsnapshot's picture, and a loopback port that relays one
// viewer to a stream.

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "Platform/Net/TCPConnection.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Gateway/GatewayBridge.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::testing {

inline std::string contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

/// vncsnapshot's picture of the server at `port`, written to `file`; empty when it failed.
/// Raw encoding: with Xvnc's other encodings it waits for an update that never comes.
inline std::string vncSnapshot(std::uint16_t port, const std::string& file) {
    BackgroundProcess viewer(
        {"vncsnapshot", "-quiet", "-allowblank", "-encodings", "raw", "127.0.0.1::" + std::to_string(port), file});
    if (viewer.finish() != 0) return {};
    return contentsOf(file);
}

/// Accepts one viewer on `listener` and relays it with `stream` until either ends.
inline runtime::asio::awaitable<void> bridgeOneViewer(std::shared_ptr<net::TCPLoopbackListener> listener,
                                                      GatewayByteStream stream) {
    auto accepting = listener->accept();
    std::shared_ptr<net::TCPConnection> viewer = co_await std::move(accepting);
    auto diagnostics = std::make_shared<GatewayStreamDiagnostics>(UUID::random(), runtime::ContinuousClock::now(),
                                                                  [](const AccessDiagnosticEvent&) {});
    GatewayByteStream viewerStream = gatewayStreamOver(viewer);
    auto bridging = bridgeGatewayStreams(diagnostics, stream, viewerStream, GatewayWritePermit::unrestricted(),
                                         [stream, viewerStream] {
                                             stream.close();
                                             viewerStream.close();
                                         });
    co_await std::move(bridging);
}

/// vncsnapshot's picture, written to `file`, through `stream` (a route to a VNC
/// server) relayed on `loop`; the stream is closed afterwards. Empty when it failed.
inline std::string pictureThrough(runtime::testing::TestLoop& loop, GatewayByteStream stream, const std::string& file) {
    auto listener = std::make_shared<net::TCPLoopbackListener>(loop.executor());
    auto bridge = runtime::spawn(loop.executor(), bridgeOneViewer(listener, stream));
    std::string picture = vncSnapshot(listener->port(), file);
    stream.close();
    try {
        loop.wait(bridge);
    } catch (...) {
    }
    return picture;
}

}  // namespace vantely::testing
