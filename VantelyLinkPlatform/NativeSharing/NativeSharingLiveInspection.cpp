#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"

namespace vantely {
namespace {

// The probe lives in this frame: an awaitable starts only when awaited.
runtime::asio::awaitable<NativeScreenSharingStatus> probeTheServer() {
    const NativeScreenSharingProbe probe;
    auto checking = probe.check();
    co_return co_await std::move(checking);
}

}  // namespace

runtime::asio::awaitable<NativeSharingReadiness> NativeSharingReadiness::inspect(bool guestQualified) {
    auto inspecting = inspect(guestQualified, probeTheServer, LoopbackRFBConnection::connector(), HostAccessClock::live());
    co_return co_await std::move(inspecting);
}

}  // namespace vantely
