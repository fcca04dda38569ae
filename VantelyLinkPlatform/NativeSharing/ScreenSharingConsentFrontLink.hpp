#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Transport/GatewayByteStream.hpp"

// The consent front's two halves meet here: the client's stream operations
// and the front's opening task. During the opening the client's receives
// read what the opening queued for it and its sends are queued for the
// opening; once the opening hands over, both go straight to the current
// upstream. All state sits behind one lock; nothing is awaited under it.

namespace vantely {

class ScreenSharingConsentFrontLink : public std::enable_shared_from_this<ScreenSharingConsentFrontLink> {
public:
    /// The most bytes a client may send ahead of the opening: far above any
    /// opening message, so only a client that ignores the protocol meets it.
    static constexpr std::size_t maximumQueuedFromClient = GatewayByteStream::maximumChunkLength;

    explicit ScreenSharingConsentFrontLink(GatewayByteStream upstream);

    // The client's side: the front stream's operations.

    /// The upstream's receive once transparent and nothing is left queued.
    runtime::asio::awaitable<std::optional<Bytes>> receive(std::size_t maximumLength);
    /// The upstream's send once transparent; queued during the opening.
    runtime::asio::awaitable<void> send(Bytes bytes, GatewayWritePermit permit);
    /// Closes every upstream, cancels the opening; pending and later
    /// operations fail with closed. Closing twice does nothing.
    void close();
    void setAuthorizationDeadline(runtime::ContinuousInstant deadline);
    std::optional<GatewayTransportBufferSnapshot> transportSnapshot() const;

    // The opening's side.

    /// False when the front was started already or closed.
    bool claimStart();
    /// Keeps the opening task so that close cancels it (at once when closed already).
    void holdOpening(runtime::Task<void> opening);
    /// Queues bytes for the client.
    void toClient(ByteView bytes);
    /// Exactly `count` of the client's bytes; closed when the front closes first.
    runtime::asio::awaitable<Bytes> fromClient(std::size_t count);
    /// The permit of the client's latest send: every write of the opening
    /// answers something the client sent.
    GatewayWritePermit latestPermit() const;
    /// Closes the current upstream; nothing is current until the next is adopted.
    void dropUpstream();
    /// Makes `upstream` current with the deadline in force; closes it and
    /// fails with closed when the front is closed or ended.
    void adoptUpstream(GatewayByteStream upstream);
    /// Sends the client's bytes that the opening left, in order, to the
    /// current upstream, then lets every operation go straight to it.
    runtime::asio::awaitable<void> becomeTransparent();
    /// The opening is over without a connection: the client reads what is
    /// queued, then the end of the stream (or `failure`); its sends fail.
    void end(std::exception_ptr failure);

private:
    enum class Phase { opening, transparent, ended, closed };
    struct State {
        Phase phase = Phase::opening;
        bool started = false;
        std::optional<GatewayByteStream> upstream;
        std::deque<std::uint8_t> toClient, fromClient;
        std::optional<GatewayWritePermit> permit;
        std::optional<runtime::ContinuousInstant> deadline;
        std::exception_ptr failure;
        std::optional<runtime::Completion<void>> clientWaiter, openingWaiter;
        runtime::Task<void> opening;
    };

    static runtime::asio::awaitable<std::optional<Bytes>> receiveQueued(
        std::shared_ptr<ScreenSharingConsentFrontLink> self, std::size_t maximumLength);

    runtime::LockedState<State> state_;
};

}  // namespace vantely
