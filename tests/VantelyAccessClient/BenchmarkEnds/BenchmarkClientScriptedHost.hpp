#pragma once

// The host's end of one benchmark channel, driven step by step by a test: a
// loopback TCP connection whose near end the client's reader and writer
// use, and whose far end the test reads and writes as the host would.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPayloadPattern.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::testing {

class BenchmarkClientScriptedHostFixture : public ::testing::Test {
protected:
    using Message = BenchmarkMessage;

    void SetUp() override {
        pair_ = loop.run(LoopbackTCPPair::open());
        near_ = gatewayStreamOver(pair_->near);
        far_ = gatewayStreamOver(pair_->far);
        clientReader = std::make_shared<BenchmarkReader>(near_, loop.executor());
        clientWriter = std::make_shared<BenchmarkWriter>(near_, loop.executor());
        hostReader = std::make_shared<BenchmarkReader>(far_, loop.executor());
        hostWriter = std::make_shared<BenchmarkWriter>(far_, loop.executor());
    }
    void TearDown() override {
        pair_->close();
        runtime::testing::waitUntil([&] { return virtualClock.sleeperCount() == 0; }, "timers gone");
    }

    /// What the client sent next, as the host reads it.
    BenchmarkFrame hostReads() { return loop.run(hostReader->next()); }
    Message hostReadsMessage() {
        BenchmarkFrame frame = hostReads();
        EXPECT_TRUE(std::holds_alternative<Message>(frame.value)) << "a message, not payload";
        return std::holds_alternative<Message>(frame.value) ? std::get<Message>(frame.value) : Message{};
    }
    void hostSends(Message message) { loop.run(hostWriter->send(std::move(message))); }
    /// Payload bytes `offset` to `offset + size` of the pattern as one frame.
    void hostSendsPayload(std::uint64_t offset, std::size_t size) {
        Bytes chunk;
        appendBenchmarkPayloadChunk(chunk, offset, size);
        loop.run(hostWriter->write(BenchmarkFrame::Type::bytes, std::move(chunk)));
    }
    /// The digest of `count` payload bytes sent in whole frames, as the wire writes it.
    static std::string patternDigest(std::size_t count) {
        crypto::SHA256Hasher hasher;
        for (std::size_t offset = 0; offset < count; offset += BenchmarkFrame::maximumPayloadLength) {
            Bytes chunk;
            appendBenchmarkPayloadChunk(chunk, offset, std::min(count - offset, BenchmarkFrame::maximumPayloadLength));
            hasher.update(chunk);
        }
        return hexEncode(hasher.finish());
    }
    /// The failure action of a transfer: closes the client's end of the
    /// channel, as closing the peer connection would, and counts.
    std::function<void()> closeChannel() {
        return [near = near_, closes = closes] {
            ++*closes;
            near.close();
        };
    }
    std::shared_ptr<std::atomic<int>> closes = std::make_shared<std::atomic<int>>(0);

    runtime::VirtualClock virtualClock;
    runtime::testing::TestLoop loop;
    std::shared_ptr<BenchmarkReader> clientReader, hostReader;
    std::shared_ptr<BenchmarkWriter> clientWriter, hostWriter;

private:
    std::optional<LoopbackTCPPair> pair_;
    GatewayByteStream near_, far_;
};

}  // namespace vantely::testing
