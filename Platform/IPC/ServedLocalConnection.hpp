#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/IPC/LocalStreamConnection.hpp"
#include "Platform/IPC/OutboundQueue.hpp"
#include "Platform/IPC/ServedConnection.hpp"
#include "Platform/Runtime/AsyncStream.hpp"
#include "Platform/Runtime/LockedState.hpp"

// The server's side of one admitted connection: replies and pushed states
// queue, bounded, for its one writer, so nothing that queues ever waits for
// the peer. A queue that would pass its bound ends the connection.

namespace vantely::ipc {

class ServedLocalConnection final : public ServedConnection {
public:
    ServedLocalConnection(std::shared_ptr<LocalStreamConnection> stream, std::size_t outboundQueueBytes);

    void reply(std::uint32_t requestNumber, std::string document) override;
    void push(std::shared_ptr<const std::string> document) override;
    void close() override;
    /// Ends the connection once the frames queued by now have been written;
    /// frames queued after this are dropped. Any thread.
    void endAfterQueued();

    bool isEnded() const;
    const std::shared_ptr<LocalStreamConnection>& stream() const { return stream_; }
    /// The writer: writes queued frames in order until the connection ends;
    /// a failed write ends it.
    runtime::asio::awaitable<void> writeQueued();

private:
    struct Outbound {
        OutboundQueue queue;
        bool ended = false;
        /// Set by endAfterQueued: nothing more is queued.
        bool endingWhenWritten = false;
    };
    /// Queues through `add` and wakes the writer; past the bound, ends.
    void queue(bool (OutboundQueue::*add)(OutboundFrame), OutboundFrame frame);
    /// The oldest queued frame; nothing when none is queued, `finished` then
    /// telling whether the connection is to end now that all is written.
    std::optional<OutboundFrame> nextToWrite(bool& finished);

    std::shared_ptr<LocalStreamConnection> stream_;
    runtime::LockedState<Outbound> outbound_;
    /// Wakes the writer; one waiting wake-up is enough, however many queued.
    runtime::AsyncStream<bool> queued_{runtime::BufferingPolicy::bufferingNewest(1)};
};

}  // namespace vantely::ipc
