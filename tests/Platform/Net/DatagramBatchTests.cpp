/*
 * Sends batches of datagrams between UDP sockets on the IPv6 loopback and checks that their
 * number, order, sizes and bytes survive. The payloads are built first, lent to the sender as
 * views, and compared with what the receiving side collected. Each send finishes before its
 * receive begins, on the same thread, so the whole batch has to fit in the target's receive
 * buffer. The cases cover segmented and coalesced traffic, a limited receive, a kernel that
 * refuses segmentation and a send that fails.
 */
#include <gtest/gtest.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "Platform/Net/DatagramBatch.hpp"

namespace vantely::net {
namespace {

/// A non-blocking UDP socket bound to [::1] on a port the kernel chose.
class LoopbackUDP {
public:
    LoopbackUDP() {
        fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Asks for 4 MiB, because a whole batch waits unread: 150 datagrams of 1000 bytes in the
        // largest shape. The kernel may grant less, as it caps the request at its own limit.
        int buffer = 4 << 20;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
        address_.sin6_family = AF_INET6;
        address_.sin6_addr = in6addr_loopback;
        ::bind(fd_, reinterpret_cast<const sockaddr*>(&address_), sizeof address_);
        // The bind used port 0; reading the name back puts the port the kernel chose into
        // address_, which the other side sends to.
        socklen_t length = sizeof address_;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address_), &length);
    }
    ~LoopbackUDP() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    LoopbackUDP(const LoopbackUDP&) = delete;
    LoopbackUDP& operator=(const LoopbackUDP&) = delete;

    int fd() const { return fd_; }
    const sockaddr_in6& address() const { return address_; }
    /// Blocks until a datagram waits (the sends are done before).
    void awaitDatagram() const {
        pollfd entry{fd_, POLLIN, 0};
        // The timeout of -1 waits without limit, so a lost datagram shows up as a hanging test and
        // not as a failed check.
        ASSERT_EQ(::poll(&entry, 1, -1), 1);
    }

private:
    int fd_ = -1;
    sockaddr_in6 address_{};
};

/// Datagrams of the given sizes, each filled with its index.
std::vector<Bytes> datagramsOf(const std::vector<std::size_t>& sizes) {
    std::vector<Bytes> datagrams;
    // The fill value wraps at 256. The largest batch here has 200 datagrams, so each has its own
    // value and a swap or a merge shows in the comparison.
    for (std::size_t index = 0; index < sizes.size(); ++index)
        datagrams.emplace_back(sizes[index], static_cast<std::uint8_t>(index));
    return datagrams;
}

// The views point into datagrams and copy nothing, so the caller must keep that vector alive and
// unchanged until the send is done.
std::vector<ByteView> viewsOf(const std::vector<Bytes>& datagrams) { return {datagrams.begin(), datagrams.end()}; }

std::vector<std::size_t> repeated(std::size_t count, std::vector<std::size_t> pattern) {
    std::vector<std::size_t> sizes;
    // Cycles through the pattern: a count of 3 with {20, 10} gives 20, 10, 20.
    for (std::size_t index = 0; index < count; ++index) sizes.push_back(pattern[index % pattern.size()]);
    return sizes;
}

/// Everything `receiver` gets until `count` datagrams arrived, with its
/// sender's port checked.
std::vector<Bytes> receiveAll(DatagramBatchReceiver& receiver, const LoopbackUDP& socket, std::size_t count,
                              std::uint16_t senderPort) {
    std::vector<Bytes> received;
    while (received.size() < count) {
        // Asks only for what is still missing, so datagrams beyond count are not taken and remain
        // for a later call.
        auto batch = receiver.receive(count - received.size());
        if (batch.datagrams.empty()) {
            // An empty batch is expected to mean only that nothing has arrived yet; another error
            // is recorded as a failure.
            EXPECT_EQ(batch.error, EAGAIN);
            socket.awaitDatagram();
            continue;
        }
        for (const ReceivedDatagram& datagram : batch.datagrams) {
            // Both ports are in network byte order, so they compare without conversion.
            EXPECT_EQ(datagram.source.sin6_port, senderPort);
            received.emplace_back(datagram.bytes.begin(), datagram.bytes.end());
        }
    }
    return received;
}

/// Everything a plain recv() gets, one datagram per call.
std::vector<Bytes> receiveOneByOne(const LoopbackUDP& socket, std::size_t count) {
    std::vector<Bytes> received;
    // Larger than the biggest UDP payload, so recv() cannot cut a datagram short.
    std::vector<std::uint8_t> buffer(65536);
    while (received.size() < count) {
        ssize_t length = ::recv(socket.fd(), buffer.data(), buffer.size(), 0);
        if (length < 0) {
            socket.awaitDatagram();
            continue;
        }
        received.emplace_back(buffer.begin(), buffer.begin() + length);
    }
    return received;
}

struct BatchShape {
    const char* name;
    std::vector<std::size_t> sizes;
};

class DatagramBatchShapes : public ::testing::TestWithParam<BatchShape> {};

TEST_P(DatagramBatchShapes, ArriveWholeAndInOrderAtACoalescingAndAPlainReceiver) {
    auto datagrams = datagramsOf(GetParam().sizes);
    auto views = viewsOf(datagrams);
    LoopbackUDP sender;
    DatagramBatchSender batches(sender.fd());

    LoopbackUDP coalescing;
    DatagramBatchReceiver receiver(coalescing.fd());
    auto sent = batches.send(views, &coalescing.address());
    EXPECT_EQ(sent.sent, datagrams.size());
    EXPECT_EQ(sent.error, 0);
    EXPECT_EQ(receiveAll(receiver, coalescing, datagrams.size(), sender.address().sin6_port), datagrams);

    // A receiver that does not coalesce gets the segmented runs cut back by the kernel.
    LoopbackUDP plain;
    // The same sender object serves a second destination, since the address is given with each
    // send and the socket is not connected.
    EXPECT_EQ(batches.send(views, &plain.address()).sent, datagrams.size());
    EXPECT_EQ(receiveOneByOne(plain, datagrams.size()), datagrams);
}

// Segmentation cuts one buffer into equal pieces, of which only the last may be shorter. Four
// times 1200 and then 700 can therefore travel as one message, while 20, 10, 20, 10 has to break
// after each 10, so 200 datagrams make 100 messages.
INSTANTIATE_TEST_SUITE_P(
    Shapes, DatagramBatchShapes,
    ::testing::Values(BatchShape{"one", {1200}}, BatchShape{"equalRun", repeated(10, {1200})},
                      BatchShape{"runEndingShorter", {1200, 1200, 1200, 1200, 700}},
                      BatchShape{"mixed", {100, 1200, 1200, 50, 1500, 1, 1, 1, 64, 1500}},
                      // More segments and bytes than one segmented message takes.
                      BatchShape{"longRun", repeated(150, {1000})},
                      // Runs of two: more messages than one system call takes.
                      BatchShape{"manyShortRuns", repeated(200, {20, 10})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DatagramBatch, TheReceiverHandsOutNoMoreThanAskedAndKeepsTheRestOfACall) {
    auto datagrams = datagramsOf(repeated(10, {100}));
    auto views = viewsOf(datagrams);
    LoopbackUDP sender;
    LoopbackUDP target;
    DatagramBatchReceiver receiver(target.fd());
    ASSERT_EQ(DatagramBatchSender(sender.fd()).send(views, &target.address()).sent, datagrams.size());
    target.awaitDatagram();

    std::vector<Bytes> received;
    // Ten datagrams taken three at a time give 3 + 3 + 3 + 1. The last call returns the one that
    // is left and does not wait for more.
    for (std::size_t expected : {3u, 3u, 3u, 1u}) {
        auto batch = receiver.receive(3);
        ASSERT_EQ(batch.datagrams.size(), expected);
        // Only the end of what one call took says the queue was emptied.
        EXPECT_EQ(batch.drained, expected == 1);
        for (const ReceivedDatagram& datagram : batch.datagrams)
            received.emplace_back(datagram.bytes.begin(), datagram.bytes.end());
    }
    EXPECT_EQ(received, datagrams);
    // With nothing left over from the earlier call, this one finds the socket empty and reports
    // EAGAIN.
    auto nothing = receiver.receive(3);
    EXPECT_TRUE(nothing.datagrams.empty());
    EXPECT_EQ(nothing.error, EAGAIN);
}

TEST(DatagramBatch, WhereTheKernelRefusesSegmentationEveryDatagramGoesAlone) {
    auto datagrams = datagramsOf(repeated(20, {1200}));
    auto views = viewsOf(datagrams);
    LoopbackUDP sender;
    // Segmented sends need the checksum this switches off: the kernel refuses them.
    int noChecksum = 1;
    ASSERT_EQ(::setsockopt(sender.fd(), SOL_UDP, UDP_NO_CHECK6_TX, &noChecksum, sizeof noChecksum), 0);
    LoopbackUDP target;
    // IPv6 drops UDP packets without a checksum unless the receiving socket allows them; without
    // this option receiveAll() would wait forever.
    ASSERT_EQ(::setsockopt(target.fd(), SOL_UDP, UDP_NO_CHECK6_RX, &noChecksum, sizeof noChecksum), 0);
    DatagramBatchReceiver receiver(target.fd());
    DatagramBatchSender batches(sender.fd());
    // The first round meets the refusal, and the second shows that the same sender still works
    // after it. A datagram sent twice in round one would also turn up in round two and spoil its
    // comparison.
    for (int round = 0; round < 2; ++round) {
        auto sent = batches.send(views, &target.address());
        EXPECT_EQ(sent.sent, datagrams.size());
        EXPECT_EQ(sent.error, 0);
        EXPECT_EQ(receiveAll(receiver, target, datagrams.size(), sender.address().sin6_port), datagrams);
    }
}

TEST(DatagramBatch, AFailedCallReportsWhatWentAndWhy) {
    auto datagrams = datagramsOf({100, 100});
    auto views = viewsOf(datagrams);
    LoopbackUDP sender;
    sockaddr_in6 nowhere{};
    nowhere.sin6_family = AF_INET6;  // the unspecified address, port 0
    // Port 0 is not a valid destination, so the first system call already fails and nothing is
    // sent. The test asks only for a nonzero error, not for a particular one.
    auto sent = DatagramBatchSender(sender.fd()).send(views, &nowhere);
    EXPECT_EQ(sent.sent, 0u);
    EXPECT_NE(sent.error, 0);
}

}  // namespace
}  // namespace vantely::net
