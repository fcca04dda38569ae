/*
 * Sends a list of datagrams through repeated sendmmsg calls and turns recvmmsg results back into
 * single datagrams. On the way out, send() alternates plan(), which lays out a prefix of the list
 * in reused vectors, with one system call, then advances by what the accepted messages carried. On
 * the way in, receive() serves from ready_ and calls fill() only once that is used up; fill()
 * reads into fixed buffers and split() cuts the messages apart. Received datagrams point into
 * those buffers, so they last only until the next fill().
 */
#include "Platform/Net/DatagramBatch.hpp"

#include <netinet/udp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vantely::net {
namespace {

// Counts the padding after the value too, so that blocks of this size can lie end to end in
// controls_.
constexpr std::size_t segmentControlSpace = CMSG_SPACE(sizeof(std::uint16_t));
constexpr std::size_t coalescedControlSpace = CMSG_SPACE(sizeof(int));

/// Errors by which a kernel or a device says it cannot segment.
bool refusesSegmentation(int error) {
    return error == EIO || error == EINVAL || error == EOPNOTSUPP || error == ENOPROTOOPT;
}

/// The segment size the kernel reports for a coalesced message; 0 when it is one datagram.
std::size_t segmentSizeOf(const msghdr& header) {
    for (cmsghdr* control = CMSG_FIRSTHDR(&header); control != nullptr;
         control = CMSG_NXTHDR(const_cast<msghdr*>(&header), control)) {
        if (control->cmsg_level != SOL_UDP || control->cmsg_type != UDP_GRO) continue;
        int size = 0;
        // Copied rather than read through a cast, since CMSG_DATA need not be aligned for an int.
        std::memcpy(&size, CMSG_DATA(control), sizeof size);
        return size > 0 ? static_cast<std::size_t>(size) : 0;
    }
    return 0;
}

}  // namespace

// --- sending --------------------------------------------------------------------

DatagramBatchSender::Result DatagramBatchSender::send(std::span<const ByteView> datagrams,
                                                      const sockaddr_in6* destination) {
    std::size_t done = 0;
    while (done < datagrams.size()) {
        // Planned anew from the first unsent datagram on each pass. When sendmmsg stops short at a
        // failing message it returns only a count; the next call starts with that message and
        // reports its error.
        plan(datagrams.subspan(done), destination);
        int taken = ::sendmmsg(descriptor_, messages_.data(), static_cast<unsigned>(messages_.size()), 0);
        if (taken <= 0) {
            int error = taken < 0 ? errno : EAGAIN;
            // Nothing was taken, so the error belongs to the first message, and only a run of two
            // or more datagrams has control data. Once segmenting_ is off the new plan has no such
            // runs, so this branch cannot repeat, and an error with another cause comes back on
            // the plain message and is returned.
            bool firstSegmented = messages_.front().msg_hdr.msg_controllen != 0;
            if (firstSegmented && refusesSegmentation(error)) {
                segmenting_ = false;
                continue;
            }
            return {done, error};
        }
        // The kernel counts messages, not datagrams: with carried_ at 3, 1, 1 and two messages
        // taken, done grows by 4.
        for (int message = 0; message < taken; ++message) done += carried_[static_cast<std::size_t>(message)];
    }
    return {done, 0};
}

void DatagramBatchSender::plan(std::span<const ByteView> datagrams, const sockaddr_in6* destination) {
    messages_.clear();
    pieces_.clear();
    carried_.clear();
    // Every datagram gets its piece before any message points into the
    // vectors, so neither moves under a message.
    std::size_t laidOut = 0;
    // Sizes 1200, 1200, 500, 1200 become a run of three, ended by the 500, and a run of one. At
    // 1200 bytes each a run stops at 54 datagrams, 64800 bytes, because one more would make 66000.
    // An empty datagram always travels alone.
    while (laidOut < datagrams.size() && carried_.size() < messageLimit) {
        std::size_t size = datagrams[laidOut].size();
        std::size_t count = 1;
        std::size_t total = size;
        while (segmenting_ && laidOut + count < datagrams.size() && count < segmentLimit) {
            std::size_t next = datagrams[laidOut + count].size();
            if (next > size || next == 0 || total + next > segmentedBytesLimit) break;
            ++count;
            total += next;
            // A shorter datagram can only end a run.
            if (next < size) break;
        }
        carried_.push_back(count);
        laidOut += count;
    }
    pieces_.reserve(laidOut);
    for (std::size_t index = 0; index < laidOut; ++index)
        pieces_.push_back({const_cast<std::uint8_t*>(datagrams[index].data()), datagrams[index].size()});
    // One block per message, even for those that need none, so that a message finds its block by
    // its index.
    controls_.assign(carried_.size() * segmentControlSpace, 0);

    std::size_t first = 0;
    for (std::size_t message = 0; message < carried_.size(); ++message) {
        mmsghdr entry{};
        entry.msg_hdr.msg_name = const_cast<sockaddr_in6*>(destination);
        entry.msg_hdr.msg_namelen = destination != nullptr ? sizeof *destination : 0;
        entry.msg_hdr.msg_iov = &pieces_[first];
        entry.msg_hdr.msg_iovlen = carried_[message];
        if (carried_[message] > 1) {
            entry.msg_hdr.msg_control = &controls_[message * segmentControlSpace];
            entry.msg_hdr.msg_controllen = segmentControlSpace;
            cmsghdr* control = CMSG_FIRSTHDR(&entry.msg_hdr);
            control->cmsg_level = SOL_UDP;
            control->cmsg_type = UDP_SEGMENT;
            control->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
            // The cast loses nothing: a run of two or more holds at most 65000 bytes, so its first
            // datagram fits 16 bits. The kernel cuts at this size, which is why no later datagram
            // of the run may be longer.
            auto segment = static_cast<std::uint16_t>(datagrams[first].size());
            std::memcpy(CMSG_DATA(control), &segment, sizeof segment);
        }
        messages_.push_back(entry);
        first += carried_[message];
    }
}

// --- receiving ------------------------------------------------------------------

DatagramBatchReceiver::DatagramBatchReceiver(int descriptor)
    : descriptor_(descriptor),
      buffers_(messageCount * messageSize),
      messages_(messageCount),
      pieces_(messageCount),
      sources_(messageCount),
      controls_(messageCount * coalescedControlSpace) {
    int on = 1;
    // Unsupported: every message is one datagram, which is as correct.
    (void)::setsockopt(descriptor_, SOL_UDP, UDP_GRO, &on, sizeof on);
}

// With ten datagrams ready and a limit of 4, three calls return 4, 4 and 2. Only the last of them
// can report drained, and does so if the recvmmsg behind it came up short. A limit of 0 counts as
// 1.
DatagramBatchReceiver::Result DatagramBatchReceiver::receive(std::size_t limit) {
    int error = 0;
    if (handedOut_ == ready_.size() && !fill(error)) return {{}, error};
    std::size_t count = std::min(std::max<std::size_t>(limit, 1), ready_.size() - handedOut_);
    std::span<const ReceivedDatagram> out(ready_.data() + handedOut_, count);
    handedOut_ += count;
    return {out, 0, emptied_ && handedOut_ == ready_.size()};
}

bool DatagramBatchReceiver::fill(int& error) {
    // From here on, spans returned by earlier calls are invalid. A failed read leaves ready_
    // empty, so the next receive() tries the descriptor again.
    ready_.clear();
    handedOut_ = 0;
    // Messages that were all discarded hand nothing out: read on.
    while (ready_.empty()) {
        for (std::size_t index = 0; index < messageCount; ++index) {
            pieces_[index] = {&buffers_[index * messageSize], messageSize};
            mmsghdr& entry = messages_[index];
            // The kernel overwrites the name length, control length and flags with what it
            // received, so they must be set again before every call.
            entry = {};
            entry.msg_hdr.msg_name = &sources_[index];
            entry.msg_hdr.msg_namelen = sizeof sources_[index];
            entry.msg_hdr.msg_iov = &pieces_[index];
            entry.msg_hdr.msg_iovlen = 1;
            entry.msg_hdr.msg_control = &controls_[index * coalescedControlSpace];
            entry.msg_hdr.msg_controllen = coalescedControlSpace;
        }
        int received = ::recvmmsg(descriptor_, messages_.data(), static_cast<unsigned>(messageCount), 0, nullptr);
        if (received <= 0) {
            error = received < 0 ? errno : EAGAIN;
            return false;
        }
        emptied_ = static_cast<std::size_t>(received) < messageCount;
        for (int index = 0; index < received; ++index)
            split(messages_[static_cast<std::size_t>(index)], &buffers_[static_cast<std::size_t>(index) * messageSize]);
    }
    return true;
}

void DatagramBatchReceiver::split(const mmsghdr& message, std::uint8_t* buffer) {
    const msghdr& header = message.msg_hdr;
    if ((header.msg_flags & MSG_TRUNC) != 0) return;
    sockaddr_in6 source{};
    std::memcpy(&source, header.msg_name, std::min<std::size_t>(header.msg_namelen, sizeof source));
    std::size_t length = message.msg_len;
    std::size_t segment = segmentSizeOf(header);
    // This also passes on an empty datagram as one entry, which the loop below would drop.
    if (segment == 0 || segment >= length) {
        ready_.push_back({ByteView(buffer, length), source});
        return;
    }
    // The division rounds up: 3000 bytes at a segment of 1200 give 4199 / 1200 = 3 datagrams, of
    // 1200, 1200 and 600 bytes.
    if ((length + segment - 1) / segment > segmentLimit) return;
    for (std::size_t offset = 0; offset < length; offset += segment)
        ready_.push_back({ByteView(buffer + offset, std::min(segment, length - offset)), source});
}

}  // namespace vantely::net
