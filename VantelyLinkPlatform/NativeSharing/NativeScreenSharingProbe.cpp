#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"

#include <array>

#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/NativeSharing/BannerProbeOperation.hpp"
#include "VantelyLinkPlatform/NativeSharing/LinkBetaConfiguration.hpp"

namespace vantely {

namespace {

/// One banner probe; it takes the probe's fields by value, so the probe may
/// be gone before the returned coroutine runs.
runtime::asio::awaitable<NativeScreenSharingStatus> probeBanner(std::uint16_t port, double timeout) {
    auto operation = BannerProbeOperation::make(port, timeout);
    // A cancelled caller is answered with a status, never an exception, so
    // the awaits below must not throw for the cancellation they report. The
    // caller's own setting comes back before it resumes.
    const bool callerThrowsIfCancelled = co_await runtime::asio::this_coro::throw_if_cancelled();
    co_await runtime::asio::this_coro::throw_if_cancelled(false);
    auto token = co_await runtime::currentCancellation();
    NativeScreenSharingStatus status = NativeScreenSharingStatus::unverified;
    {
        runtime::CancellationRegistration cancelling = token.onCancel([operation] { operation->cancel(); });
        operation->start();
        auto waiting = operation->status();
        status = co_await std::move(waiting);
    }
    co_await runtime::asio::this_coro::throw_if_cancelled(callerThrowsIfCancelled);
    co_return status;
}

}  // namespace

runtime::asio::awaitable<NativeScreenSharingStatus> NativeScreenSharingProbe::check() const {
    return probeBanner(port, timeout);
}

bool NativeScreenSharingProbe::isBinaryQualified() { return true; }

bool NativeScreenSharingProbe::guestSharingQualified() { return LinkBetaConfiguration::isEnabled(); }

bool NativeScreenSharingProbe::enhancedGuestQualified() { return false; }

std::vector<std::string> hexComponents(const crypto::Digest& digest) {
    static constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7',
                                                 '8', '9', 'a', 'b', 'c', 'd', 'e', 'f'};
    std::vector<std::string> components;
    components.reserve(digest.size());
    for (std::uint8_t byte : digest) components.push_back({digits[byte >> 4], digits[byte & 0x0f]});
    return components;
}

}  // namespace vantely
