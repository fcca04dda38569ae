#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Core/Bytes.hpp"

// Many UDP datagrams per system call, on a non-blocking descriptor the
// caller owns. System calls, not bytes, are what a datagram relay on one
// machine spends its time on.
//
// Sending hands a whole batch to one sendmmsg, each run of equal-sized
// datagrams (the last may be shorter) as one segmented message (UDP GSO):
// the kernel cuts it back into the same datagrams, or leaves it whole for a
// receiver that coalesces. Where the kernel refuses segmentation the sender
// sends one message per datagram from then on.
//
// Receiving takes several messages per recvmmsg with coalescing on (UDP
// GRO), cuts each back into its datagrams at the segment size the kernel
// reports, and hands them out up to the caller's limit: what is left of a
// call waits for the next one before the descriptor is read again. A call
// that took less than it had room for emptied the queue, which saves the
// caller the call that would only find nothing.

namespace vantely::net {

class DatagramBatchSender {
public:
    /// Segments per segmented message, and bytes (the kernel takes 64 and
    /// just under 64 KiB everywhere).
    static constexpr std::size_t segmentLimit = 64;
    static constexpr std::size_t segmentedBytesLimit = 65000;
    /// Messages per system call.
    static constexpr std::size_t messageLimit = 64;

    struct Result {
        /// Datagrams the kernel took, from the first on, each whole.
        std::size_t sent = 0;
        /// errno of the call that took no more; 0 when all went.
        int error = 0;
    };

    explicit DatagramBatchSender(int descriptor) : descriptor_(descriptor) {}

    /// Sends the datagrams in order to `destination`, or to the connected
    /// peer when it is null. Stops at the first call that fails.
    Result send(std::span<const ByteView> datagrams, const sockaddr_in6* destination);

private:
    /// Lays out up to messageLimit messages for the datagrams from the
    /// first on, and how many datagrams each carries.
    void plan(std::span<const ByteView> datagrams, const sockaddr_in6* destination);

    int descriptor_;
    bool segmenting_ = true;
    std::vector<mmsghdr> messages_;
    std::vector<iovec> pieces_;
    std::vector<std::size_t> carried_;
    std::vector<std::uint8_t> controls_;
};

/// One datagram of a received batch; its bytes live in the receiver until
/// its next receive().
struct ReceivedDatagram {
    ByteView bytes;
    sockaddr_in6 source{};
};

class DatagramBatchReceiver {
public:
    /// Messages per system call, each as large as a coalesced one can be.
    static constexpr std::size_t messageCount = 4;
    static constexpr std::size_t messageSize = 65536;
    /// A coalesced message cut into more datagrams than this is discarded.
    static constexpr std::size_t segmentLimit = 128;

    struct Result {
        /// Empty when nothing waits or the call failed.
        std::span<const ReceivedDatagram> datagrams;
        /// errno of a failed call (EAGAIN: nothing waits); 0 otherwise.
        int error = 0;
        /// Nothing more waited when these were read: the caller may wait
        /// for the next arrival without asking again.
        bool drained = false;
    };

    /// Turns coalescing on where the kernel offers it.
    explicit DatagramBatchReceiver(int descriptor);

    /// Up to `limit` datagrams (at least one), without waiting. Truncated
    /// messages are discarded.
    Result receive(std::size_t limit);

private:
    /// One recvmmsg; false when it took nothing.
    bool fill(int& error);
    void split(const mmsghdr& message, std::uint8_t* buffer);

    int descriptor_;
    std::vector<std::uint8_t> buffers_;
    std::vector<mmsghdr> messages_;
    std::vector<iovec> pieces_;
    std::vector<sockaddr_in6> sources_;
    std::vector<std::uint8_t> controls_;
    std::vector<ReceivedDatagram> ready_;
    std::size_t handedOut_ = 0;
    /// The last recvmmsg took fewer messages than it had room for.
    bool emptied_ = false;
};

}  // namespace vantely::net
