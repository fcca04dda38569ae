/*
 * Turns replies and pushed documents into frames, holds them in a queue behind a lock, and lets
 * one coroutine send them over the stream. Producers change the locked state first and then signal
 * queued_; the writer sleeps on that signal and drains the queue each time it wakes. Two flags
 * under the same lock steer the end: endingWhenWritten refuses new frames while old ones still go
 * out, and ended marks the connection as over.
 */
#include "Platform/IPC/ServedLocalConnection.hpp"

#include <utility>
#include <vector>

#include <boost/system/system_error.hpp>

namespace vantely::ipc {

namespace asio = runtime::asio;

ServedLocalConnection::ServedLocalConnection(std::shared_ptr<LocalStreamConnection> stream,
                                             std::size_t outboundQueueBytes)
    : stream_(std::move(stream)), outbound_(Outbound{OutboundQueue(outboundQueueBytes), false}) {}

void ServedLocalConnection::reply(std::uint32_t requestNumber, std::string document) {
    auto shared = std::make_shared<const std::string>(std::move(document));
    queue(&OutboundQueue::addReply, makeFrame(FrameKind::reply, requestNumber, std::move(shared)));
}

void ServedLocalConnection::push(std::shared_ptr<const std::string> document) {
    queue(&OutboundQueue::replaceState, makeFrame(FrameKind::pushedState, 0, std::move(document)));
}

void ServedLocalConnection::queue(bool (OutboundQueue::*add)(OutboundFrame), OutboundFrame frame) {
    enum class Outcome { dropped, queued, overflowed };
    // The flag check and the add share one hold of the lock, so no frame slips in behind
    // endAfterQueued. The outcome is acted on afterwards because close() goes through outbound_
    // again.
    Outcome outcome = outbound_.withLock([&](Outbound& outbound) {
        if (outbound.ended || outbound.endingWhenWritten) return Outcome::dropped;
        return (outbound.queue.*add)(std::move(frame)) ? Outcome::queued : Outcome::overflowed;
    });
    if (outcome == Outcome::queued) queued_.yield(true);
    if (outcome == Outcome::overflowed) close();
}

void ServedLocalConnection::close() {
    // The queue's frames are released outside the lock, with the old state.
    auto previous = outbound_.close(Outbound{OutboundQueue(0), true});
    if (!previous) return;
    queued_.finish();
    stream_->close();
}

void ServedLocalConnection::endAfterQueued() {
    bool ending = outbound_.withLock([](Outbound& outbound) {
        if (outbound.ended || outbound.endingWhenWritten) return false;
        outbound.endingWhenWritten = true;
        return true;
    });
    // Wakes the writer, which ends once it finds the queue empty.
    if (ending) queued_.yield(true);
}

bool ServedLocalConnection::isEnded() const {
    return outbound_.withLock([](const Outbound& outbound) { return outbound.ended; });
}

std::optional<OutboundFrame> ServedLocalConnection::nextToWrite(bool& finished) {
    return outbound_.withLock([&](Outbound& outbound) {
        std::optional<OutboundFrame> frame = outbound.queue.takeNext();
        // With two frames left and the ending flag set, the calls give a frame, a frame, then
        // nothing with finished true.
        finished = !frame && outbound.endingWhenWritten;
        return frame;
    });
}

asio::awaitable<void> ServedLocalConnection::writeQueued() {
    try {
        bool finished = false;
        while (!finished) {
            std::optional<bool> wakeUp = co_await queued_.next();
            if (!wakeUp) break;
            // One wake-up can stand for several frames, so the queue is emptied before waiting
            // again.
            while (std::optional<OutboundFrame> frame = nextToWrite(finished)) {
                std::vector<asio::const_buffer> buffers{asio::buffer(frame->header), asio::buffer(*frame->document)};
                co_await stream_->send(std::move(buffers));
            }
        }
    } catch (const boost::system::system_error&) {
        // The peer went away or the connection was closed here: it has ended.
    }
    close();
}

}  // namespace vantely::ipc
