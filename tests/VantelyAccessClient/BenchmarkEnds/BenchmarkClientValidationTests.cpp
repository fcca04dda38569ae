// The start of path validation over a real peer TLS channel: the hello the
// host reads, and what the host's first frame gives.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientValidation.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientRealPeers.hpp"
#include "tests/VantelyAccessClient/BenchmarkEnds/BenchmarkClientTesting.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using Message = BenchmarkMessage;

struct BenchmarkClientValidationCase {
    std::string name;
    // Chooses the host's first frame after the hello: raw payload if true, a ready message if
    // false.
    bool answersWithPayload;
    std::string failure;
};

class BenchmarkClientValidationTest : public testing::BenchmarkClientRealPeersFixture {
protected:
    // Shared by the connections of every row, so it is closed once in TearDown and not inside the
    // loop.
    std::shared_ptr<BenchmarkResources> resources = std::make_shared<BenchmarkResources>();

    void TearDown() override {
        // Closed before the base fixture takes down the peers that the channels were opened with.
        resources->close();
        BenchmarkClientRealPeersFixture::TearDown();
    }
    // Makes a new test for each row, so a stage recorded in one row cannot satisfy the check in
    // the next. The progress callback is left empty.
    BenchmarkClientTest test() {
        return {.path = NetworkBenchmarkPath::localTCP,
                .options = {.bytesPerDirection = 65536, .pingCount = 3},
                .start = virtualClock.now(),
                .clock = virtualClock.clock(),
                .progress = {},
                .result = NetworkBenchmarkResult(NetworkBenchmarkPath::localTCP, NetworkBenchmarkDate::now())};
    }
};

TEST_F(BenchmarkClientValidationTest, TheHelloGoesOutAndTheHostsFirstFrameDecides) {
    const BenchmarkClientValidationCase cases[] = {{"a ready answer", false, "none"},
                                                   {"payload bytes", true, "protocolViolation"}};
    const std::uint16_t port = listenAsHost(host.hostKey);
    for (std::size_t index = 0; index < std::size(cases); ++index) {
        const auto& row = cases[index];
        auto connection = loop.run(client.openPeerChannel(net::HostPortEndpoint{"127.0.0.1", port}, controllerTLS(),
                                                          resources, nullptr, nullptr));
        // The listener hands over its end separately from the client's call. Ends accumulate, so
        // row 0 waits for one and row 1 for two; only then is the last one this row's.
        runtime::testing::waitUntil([&] { return accepted().size() == index + 1; }, "the host's end");
        auto hostEnd = accepted().back();
        BenchmarkReader hostReader(hostEnd->gatewayStream(), loop.executor());
        BenchmarkWriter hostWriter(hostEnd->gatewayStream(), loop.executor());
        // The stage is written into this object and checked below, so it must stay in place until
        // the task has ended.
        BenchmarkClientTest made = test();
        auto task = runtime::spawn(loop.executor(), beginBenchmarkClientValidation(made, connection, 600s));
        // The host reads the hello before it answers, and it must carry the path and exactly the
        // options of this test.
        EXPECT_EQ(std::get<Message>(loop.run(hostReader.next()).value),
                  (Message{Message::Hello{NetworkBenchmarkPath::localTCP, made.options}}))
            << row.name;
        // Payload is a valid frame but not a valid first answer, so it is the kind of frame that
        // is refused and not its sixteen bytes.
        if (row.answersWithPayload)
            loop.run(hostWriter.write(BenchmarkFrame::Type::bytes, Bytes(16, 7)));
        else
            loop.run(hostWriter.send({Message::Ready{NetworkBenchmarkSnapshot{}}}));
        EXPECT_EQ(testing::benchmarkFailureName(runtime::testing::failureOf(loop, task)), row.failure) << row.name;
        // Expected in both rows, so the stage is recorded even when the host's answer is refused.
        EXPECT_EQ(made.result.stage, "path-validation");
        connection->close();
        hostEnd->close();
    }
}

}  // namespace
}  // namespace vantely
