#include "VantelyLinkPlatform/NativeSharing/BannerProbeOperation.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include <boost/asio/error.hpp>
#include <boost/asio/read.hpp>
#include <boost/system/system_error.hpp>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"

namespace vantely {

namespace {

/// Seconds as the timer's duration; a time-out that is not positive (or not
/// a number) ends the probe at once.
runtime::ContinuousClock::duration bannerTimeoutOf(double seconds) {
    if (!(seconds > 0)) return runtime::ContinuousClock::duration::zero();
    // Beyond a day is as good as forever, and keeps the conversion in range.
    const double bounded = std::fmin(seconds, 86400.0);
    return std::chrono::duration_cast<runtime::ContinuousClock::duration>(std::chrono::duration<double>(bounded));
}

std::exception_ptr bannerSocketFailure(const boost::system::error_code& error) {
    return std::make_exception_ptr(boost::system::system_error(error));
}

std::exception_ptr bannerGatewayFailure(GatewayError error) { return std::make_exception_ptr(GatewayFailure(error)); }

}  // namespace

std::shared_ptr<BannerProbeOperation> BannerProbeOperation::make(std::uint16_t port, double timeoutSeconds) {
    return std::shared_ptr<BannerProbeOperation>(new BannerProbeOperation(port, bannerTimeoutOf(timeoutSeconds)));
}

BannerProbeOperation::BannerProbeOperation(std::uint16_t port, runtime::ContinuousClock::duration timeout)
    : strand_(runtime::asio::make_strand(traversalExecutor())),
      socket_(strand_),
      timer_(strand_),
      port_(port),
      timeout_(timeout),
      span_(AccessDiagnosticEvent::Stage::nativeBanner) {
    boost::system::error_code error;
    socket_.open(runtime::asio::ip::tcp::v4(), error);
    if (error) openFailure_ = bannerSocketFailure(error);
}

void BannerProbeOperation::start() {
    if (state_.withLock([](const State& state) { return state.completed.has_value(); })) return;
    if (openFailure_) {
        finish(NativeScreenSharingStatus::unverified, openFailure_);
        return;
    }
    runtime::asio::post(strand_, [self = shared_from_this()] { self->connect(); });
}

void BannerProbeOperation::cancel() {
    finish(NativeScreenSharingStatus::unverified, std::make_exception_ptr(runtime::TaskCancelled()));
}

runtime::asio::awaitable<NativeScreenSharingStatus> BannerProbeOperation::status() {
    try {
        auto waiting = result_.wait();
        co_return co_await std::move(waiting);
    } catch (...) {
        // Only the wait itself was cancelled: the run must still end here.
    }
    cancel();
    co_return *state_.withLock([](const State& state) { return state.completed; });
}

void BannerProbeOperation::connect() {
    // A decision that came before this turn has closed the socket: opening
    // it again here would connect from the pool's thread, unasked.
    if (!socket_.is_open()) return;
    timer_.expires_after(timeout_);
    timer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error)
            self->finish(NativeScreenSharingStatus::unverified, bannerGatewayFailure(GatewayError::handshakeTimedOut));
    });
    const runtime::asio::ip::tcp::endpoint server(runtime::asio::ip::address_v4::loopback(), port_);
    socket_.async_connect(
        server, [self = shared_from_this()](const boost::system::error_code& error) { self->handleConnect(error); });
}

void BannerProbeOperation::handleConnect(const boost::system::error_code& error) {
    if (error == runtime::asio::error::connection_refused) {
        finish(NativeScreenSharingStatus::notDetected, bannerSocketFailure(error));
        return;
    }
    if (error) {
        finish(NativeScreenSharingStatus::unverified, bannerSocketFailure(error));
        return;
    }
    runtime::asio::async_read(
        socket_, runtime::asio::buffer(banner_),
        [self = shared_from_this()](const boost::system::error_code& failure, std::size_t received) {
            self->handleBanner(failure, received);
        });
}

void BannerProbeOperation::handleBanner(const boost::system::error_code& error, std::size_t received) {
    if (!error) {
        if (NativeRFBBanner::isValid(ByteView(banner_.data(), received)))
            finish(NativeScreenSharingStatus::listenerDetected, nullptr);
        else
            finish(NativeScreenSharingStatus::unverified, bannerGatewayFailure(GatewayError::nativeUnavailable));
        return;
    }
    if (error == runtime::asio::error::eof) {
        // Part of a banner is no banner; nothing at all is a listener that hung up.
        finish(NativeScreenSharingStatus::unverified,
               bannerGatewayFailure(received > 0 ? GatewayError::nativeUnavailable : GatewayError::closed));
        return;
    }
    finish(NativeScreenSharingStatus::unverified, bannerSocketFailure(error));
}

void BannerProbeOperation::closeSocket() {
    boost::system::error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
}

void BannerProbeOperation::finish(NativeScreenSharingStatus status, std::exception_ptr error) {
    const bool decided = state_.withLock([&](State& state) {
        if (state.completed) return false;
        state.completed = status;
        return true;
    });
    if (!decided) return;
    span_.finish(error);
    // The socket and timer belong to the strand; their pending handlers then
    // end with operation_aborted and find the status decided.
    runtime::asio::post(strand_, [self = shared_from_this()] { self->closeSocket(); });
    result_.resume(status);
}

}  // namespace vantely
