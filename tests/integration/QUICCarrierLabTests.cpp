/*
 * Connects two QUIC engines in different network namespaces, sends 8 MiB one way while some
 * packets are dropped, and compares the digests computed at both ends. Each end has a thread that
 * enters its namespace and then runs an event loop, and its engine and socket are made on that
 * thread. A pump on a third loop links each engine to its socket. The order matters: the host
 * listens before the controller connects, accepting and receiving wait on threads of their own,
 * and the engines are closed while the pump still exists, the sockets after it.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <thread>

#include "Platform/Crypto/P256.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/Traversal/TraversalQUICGeneration.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Traversal/QUICBridgePump.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/StreamDigests.hpp"
#include "tests/support/Await.hpp"

// The QUIC carrier between two lab namespaces on the public segment: each
// end's QUIC engine and its path socket live in its own namespace, and the
// type-3 packets cross the veth links between them.

namespace vantely {
namespace {

namespace asio = runtime::asio;
using runtime::testing::TestLoop;

/// An event loop on a thread inside one lab namespace: sockets opened by
/// work it runs belong to that namespace.
class NamespaceThread {
public:
    // On Linux a network namespace is a property of the thread, so the new thread itself must
    // enter it, and does so before context_.run(): no posted work can run outside.
    NamespaceThread(const std::string& prefix, const std::string& role)
        : work_(asio::make_work_guard(context_)), thread_([this, name = prefix + "-" + role] {
              try {
                  testing::enterNetworkNamespace(name);
                  entered_.set_value();
              } catch (...) {
                  entered_.set_exception(std::current_exception());
                  return;
              }
              context_.run();
          }) {
        entered_.get_future().get();
    }
    ~NamespaceThread() {
        // Without the guard, run() returns once no work is left. An operation still pending would
        // keep join() waiting, so whatever uses this loop is closed first.
        work_.reset();
        thread_.join();
    }
    asio::any_io_executor executor() { return context_.get_executor(); }

    /// Runs `make` on the thread and returns its result.
    template <class Make>
    auto make(Make make) {
        // The caller blocks until the loop has run the task, and an exception from `make` is
        // rethrown to it by get(). Called from the loop's own thread, this would wait for itself
        // forever.
        std::packaged_task<decltype(make())()> task(std::move(make));
        auto result = task.get_future();
        asio::post(context_, [&task] { task(); });
        return result.get();
    }

private:
    // The declaration order is needed: `thread_` comes last because its thread uses `context_` and
    // `entered_` as soon as it starts.
    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::promise<void> entered_;
    std::thread thread_;
};

class QUICCarrierLab : public testing::NetLabSuite {};

TEST_F(QUICCarrierLab, CarriesAStreamByteExactBetweenTwoNamespacesWithLoss) {
    SKIP_WITHOUT_LAB();
    // Both on the public segment, neither behind a NAT: stun has 198.20.0.10,
    // nat1 its own wan address 198.20.0.2.
    NamespaceThread hostSide(prefix_, "stun");
    NamespaceThread controllerSide(prefix_, "nat1");
    auto host = hostSide.make([&] { return std::make_unique<TraversalQUICGeneration>(1, hostSide.executor()); });
    auto controller =
        controllerSide.make([&] { return std::make_unique<TraversalQUICGeneration>(1, controllerSide.executor()); });
    auto openPath = [] {
        return TraversalDatagramSocket::open(false, 1 << 20, TraversalDatagramSocket::systemDependencies(),
                                             TraversalDatagramSocket::Delivery::batches);
    };
    auto hostPath = hostSide.make(openPath);
    auto controllerPath = controllerSide.make(openPath);

    PeerTLSIdentity hostIdentity{crypto::P256PrivateKey::generate()};
    PeerTLSIdentity controllerIdentity{crypto::P256PrivateKey::generate()};
    TestLoop pumpLoop;
    {
        // Each socket is paired with the other end's address and port, so both must be open before
        // the pump is built.
        testing::QUICBridgePump pump(
            pumpLoop.executor(), *host, *controller,
            {{hostPath, {"198.20.0.2", controllerPath->port()}}, {controllerPath, {"198.20.0.10", hostPath->port()}}},
            {.dropEvery = 100});
        testing::awaitOn(hostSide.executor(),
                             host->quic->listen(hostIdentity, controllerIdentity.publicKey(), host->link));
        // Accepting waits on another thread because the connect below blocks this one, and neither
        // can finish alone.
        auto accepting = std::async(std::launch::async,
                                    [&] { return testing::awaitOn(hostSide.executor(), host->quic->accepted()); });
        OpaqueRelayStream controllerStream = testing::awaitOn(
            controllerSide.executor(),
            controller->quic->connect(controller->link, controllerIdentity, hostIdentity.publicKey()));
        // A QUIC peer learns of a stream only when a frame of it arrives, so one byte goes out
        // before the accepted stream is waited for. The host reads it off below, which keeps it
        // out of the digest.
        testing::awaitOn(controllerSide.executor(), controllerStream.send(Bytes{0x00}));
        OpaqueRelayStream hostStream = accepting.get();
        EXPECT_EQ(testing::awaitOn(hostSide.executor(), hostStream.receive()), std::optional<Bytes>(Bytes{0x00}));

        constexpr std::uint64_t total = 8 << 20;
        // The receiver starts before the sender: with nobody reading, flow control could hold the
        // sender back for good.
        auto received = std::async(std::launch::async, [&] {
            return testing::awaitOn(hostSide.executor(), testing::receiveDigest(hostStream, total));
        });
        Bytes sent = testing::awaitOn(controllerSide.executor(), testing::sendPattern(controllerStream, total));
        EXPECT_EQ(sent, received.get());
        // Shows that packets really were lost, so the equal digests mean the loss was made good.
        EXPECT_GT(pump.dropped(), 0u);
        host->lifetime->close();
        controller->lifetime->close();
    }
    hostPath->close();
    controllerPath->close();
}

}  // namespace
}  // namespace vantely
