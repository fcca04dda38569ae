#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/ip/tcp.hpp>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/ContinuousTimer.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticSpan.hpp"
#include "VantelyAccessClient/Transport/NativeRFBBanner.hpp"
#include "VantelyLinkCore/NativeScreenSharingStatus.hpp"

namespace vantely {

/// One run of the banner probe: a plain TCP connection to 127.0.0.1:port,
/// without any check, and exactly one 12-byte read judged by NativeRFBBanner.
///
/// The first of the connect, the read, the time-out and a cancellation to
/// finish decides the status; the later ones find it decided and do nothing.
/// The winner ends the nativeBanner span (begun at creation) with its error,
/// closes the socket on its strand and wakes the waiter. A refused connection
/// is notDetected; every other way of ending is unverified.
class BannerProbeOperation : public std::enable_shared_from_this<BannerProbeOperation> {
public:
    /// Begins the span and opens the socket on the calling thread, so it
    /// belongs to the caller's network namespace. Nothing is sent yet.
    static std::shared_ptr<BannerProbeOperation> make(std::uint16_t port, double timeoutSeconds);
    BannerProbeOperation(const BannerProbeOperation&) = delete;
    BannerProbeOperation& operator=(const BannerProbeOperation&) = delete;

    /// Connects and starts the time-out; does nothing once decided (a
    /// cancellation that came first).
    void start();
    /// Decides unverified for a cancelled task; any thread, at once.
    void cancel();
    /// The decided status. A waiter cancelled through its own operation
    /// (not the task) cancels the run and gets that status: never throws.
    runtime::asio::awaitable<NativeScreenSharingStatus> status();

private:
    using Socket = runtime::asio::ip::tcp::socket;

    struct State {
        std::optional<NativeScreenSharingStatus> completed;
    };

    BannerProbeOperation(std::uint16_t port, runtime::ContinuousClock::duration timeout);

    // On the strand.
    void connect();
    void handleConnect(const boost::system::error_code& error);
    void handleBanner(const boost::system::error_code& error, std::size_t received);
    void closeSocket();

    /// The single decision; the first call wins.
    void finish(NativeScreenSharingStatus status, std::exception_ptr error);

    runtime::asio::any_io_executor strand_;
    Socket socket_;
    runtime::ContinuousTimer timer_;
    std::uint16_t port_;
    runtime::ContinuousClock::duration timeout_;
    AccessDiagnosticSpan span_;
    /// Why the socket could not be opened (descriptors exhausted, say).
    std::exception_ptr openFailure_;
    std::array<std::uint8_t, NativeRFBBanner::length> banner_{};
    runtime::LockedState<State> state_;
    runtime::Completion<NativeScreenSharingStatus> result_;
};

}  // namespace vantely
