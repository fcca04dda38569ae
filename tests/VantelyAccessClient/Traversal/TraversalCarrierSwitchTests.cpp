// One byte stream over both direct carriers a session may hold at once: the
// QUIC carrier, joined through the links by the test pump, and a TCP
// carrier attached over the peer channel, with both ends switching from one
// to the other mid-transfer.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalBufferFlowControl.hpp"
#include "VantelyAccessClient/Traversal/TraversalCarrierFrame.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "tests/VantelyAccessClient/Traversal/QUICBridgePump.hpp"
#include "tests/VantelyAccessClient/Traversal/TCPCarrierPeers.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

using SwitchedCarrier = TraversalByteStream::Carrier;

constexpr std::uint64_t switchedTransferLength = std::uint64_t(16) << 20;
/// The most one send of a transmit loop carries: a whole frame.
constexpr std::uint64_t largestCarrierSend = TraversalCarrierFrame::headerLength + traversal_segment::maximumPacketLength;

/// `stream` with the length of every message it sends added to `sent`.
OpaqueRelayStream countingSends(OpaqueRelayStream stream, std::shared_ptr<std::atomic<std::uint64_t>> sent) {
    stream.send = [send = stream.send, sent](Bytes message) {
        *sent += message.size();
        return send(std::move(message));
    };
    return stream;
}

using CarrierSwitch = TCPCarrierPeers;

TEST_F(CarrierSwitch, TheStreamSwitchesFromQUICToTheAttachedCarrierAndBackMidTransferByteExactBothWays) {
    auto connections = connect();
    attach(connections, 1);
    auto hostStream = TraversalByteStream::create(hostKeys, {});
    auto controllerStream = TraversalByteStream::create(controllerKeys, {});
    auto select = [&](SwitchedCarrier carrier) {
        hostStream->select(carrier, false);
        controllerStream->select(carrier, false);
    };
    select(SwitchedCarrier::udp);

    // The QUIC carrier as the session starts it: the host listens, the
    // controller dials, and the host's engine hands the stream out at the
    // controller's opener, the first byte its transmit task sends.
    TraversalQUICGeneration hostQUIC(1, loop.executor());
    TraversalQUICGeneration controllerQUIC(1, loop.executor());
    QUICBridgePump pump(loop.executor(), hostQUIC, controllerQUIC, {.dropEvery = 100});
    loop.run(hostQUIC.quic->listen(hostIdentity, controllerIdentity.publicKey(), hostQUIC.link));
    auto accepting = runtime::spawn(loop.executor(), hostQUIC.quic->accepted());
    OpaqueRelayStream controllerQUICStream = loop.run(
        controllerQUIC.quic->connect(controllerQUIC.link, controllerIdentity, hostIdentity.publicKey()));
    auto hostQUICSent = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto controllerQUICSent = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto carry = [&](OpaqueRelayStream quicStream, std::shared_ptr<std::atomic<std::uint64_t>> sent,
                     std::shared_ptr<TraversalByteStream> byteStream) {
        return std::vector{
            runtime::spawn(loop.executor(),
                           quic_stream_carriage::transmit(countingSends(quicStream, std::move(sent)), byteStream)),
            runtime::spawn(loop.executor(), quic_stream_carriage::receive(quicStream, byteStream)),
        };
    };
    auto quicTasks = carry(controllerQUICStream, controllerQUICSent, controllerStream);
    OpaqueRelayStream hostQUICStream = loop.wait(accepting);
    for (auto& task : carry(hostQUICStream, hostQUICSent, hostStream)) quicTasks.push_back(std::move(task));

    startCarrier(connections.host, hostKeys, 1, hostStream);
    startCarrier(connections.controller, controllerKeys, 1, controllerStream);

    // The host's receiver drives the switches; what each end's QUIC stream
    // sent is noted at both, so the attached carrier's phase shows.
    std::atomic<int> switches = 0;
    std::uint64_t hostQUICAtSwitch[2] = {}, controllerQUICAtSwitch[2] = {}, receivedAtSwitch[2] = {};
    auto progress = [&](std::uint64_t received) {
        int done = switches;
        if (done == 2 || received < (done + 1) * switchedTransferLength / 3) return;
        select(done == 0 ? SwitchedCarrier::tcp : SwitchedCarrier::udp);
        hostQUICAtSwitch[done] = *hostQUICSent;
        controllerQUICAtSwitch[done] = *controllerQUICSent;
        receivedAtSwitch[done] = received;
        switches = done + 1;
    };
    auto hostRecord = byteStreamRecord(hostStream), controllerRecord = byteStreamRecord(controllerStream);
    auto down = runtime::spawn(loop.executor(), sendPattern(hostRecord, switchedTransferLength));
    auto downReceived = runtime::spawn(loop.executor(), receiveDigest(controllerRecord, switchedTransferLength, progress));
    auto up = runtime::spawn(loop.executor(), sendPattern(controllerRecord, switchedTransferLength));
    auto upReceived = runtime::spawn(loop.executor(), receiveDigest(hostRecord, switchedTransferLength));
    EXPECT_EQ(loop.wait(down), loop.wait(downReceived));
    EXPECT_EQ(loop.wait(up), loop.wait(upReceived));

    ASSERT_EQ(switches, 2);
    // Once the attached carrier was selected, neither QUIC stream sent more
    // than the frame it already held, while a third of the transfer (more
    // than the largest send window) arrived: the attached carrier carried it.
    EXPECT_LE(hostQUICAtSwitch[1] - hostQUICAtSwitch[0], largestCarrierSend);
    EXPECT_LE(controllerQUICAtSwitch[1] - controllerQUICAtSwitch[0], largestCarrierSend);
    EXPECT_GT(receivedAtSwitch[1] - receivedAtSwitch[0],
              static_cast<std::uint64_t>(TraversalFlowControl::largestLimit) + largestCarrierSend);
    // And QUIC carried the stream again after the switch back.
    EXPECT_GT(*hostQUICSent - hostQUICAtSwitch[1], largestCarrierSend);
    EXPECT_GT(pump.dropped(), 0u);

    hostStream->close();
    controllerStream->close();
    hostQUIC.lifetime->close();
    controllerQUIC.lifetime->close();
    for (const auto& task : quicTasks) std::ignore = failureOf(loop, task);
}

}  // namespace
}  // namespace vantely::testing
