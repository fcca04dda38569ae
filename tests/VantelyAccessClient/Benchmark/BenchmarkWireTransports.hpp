#pragma once

// The two real roads a benchmark connection's frames travel in the tests: a
// loopback TCP connection and a peer TLS connection pair on loopback, each
// end as a gateway byte stream; `near` writes, `far` reads.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>

#include "Platform/Core/Bytes.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSRealPeers.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely::testing {

enum class BenchmarkTransport { loopbackTCP, peerTLS };

inline std::string benchmarkTransportName(BenchmarkTransport transport) {
    return transport == BenchmarkTransport::loopbackTCP ? "LoopbackTCP" : "PeerTLS";
}

/// A fixture over both roads, for a table of `Case`s: its parameter is the
/// road and one case.
template <class Case>
class BenchmarkWireOver : public RealPeersFixture,
                          public ::testing::WithParamInterface<std::tuple<BenchmarkTransport, Case>> {
protected:
    void SetUp() override {
        if (std::get<0>(this->GetParam()) == BenchmarkTransport::loopbackTCP) {
            tcp_ = loop.run(LoopbackTCPPair::open());
            near = gatewayStreamOver(tcp_->near);
            far = gatewayStreamOver(tcp_->far);
            return;
        }
        auto listener = listen(listening_, KeyPin(dialling_.publicKey()).predicate());
        auto dialled = dial(*listener->boundPort(), dialling_, KeyPin(listening_.publicKey()).predicate());
        ASSERT_EQ(startFailure(dialled), nullptr);
        waitUntil([&] { return handed.entries().size() == 1; }, "a connection handed over");
        near = dialled->gatewayStream();
        far = handed.entries().front().connection->gatewayStream();
    }
    void TearDown() override {
        if (near.close) near.close();
        if (far.close) far.close();
        // The streams hold their connections, and those their TLS parameters.
        near = {};
        far = {};
        tcp_.reset();
        RealPeersFixture::TearDown();
    }

    const Case& testCase() const { return std::get<1>(this->GetParam()); }

    /// Puts `bytes` on `near` as they are, in chunks of at most 65536.
    runtime::Task<void> sendRaw(Bytes bytes) {
        return runtime::spawn(
            loop.executor(), [stream = near, bytes = std::move(bytes)]() -> runtime::asio::awaitable<void> {
                for (std::size_t offset = 0; offset < bytes.size(); offset += GatewayByteStream::maximumChunkLength) {
                    const std::size_t length = std::min(bytes.size() - offset, GatewayByteStream::maximumChunkLength);
                    auto sending = stream.sendChunk(Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                                                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + length)),
                                                    GatewayWritePermit::unrestricted());
                    co_await std::move(sending);
                }
            });
    }
    /// Exactly `count` bytes from `far`.
    Bytes receiveRaw(std::size_t count) { return loop.run(far.receiveExactly(count)); }

    GatewayByteStream near, far;

private:
    PeerTLSIdentity listening_ = freshIdentity();
    PeerTLSIdentity dialling_ = freshIdentity();
    std::optional<LoopbackTCPPair> tcp_;
};

/// The test name of a road and a named case.
template <class Param>
std::string benchmarkWireCaseName(const ::testing::TestParamInfo<Param>& info) {
    return benchmarkTransportName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
}

inline const auto benchmarkTransports = ::testing::Values(BenchmarkTransport::loopbackTCP, BenchmarkTransport::peerTLS);

/// A frame as it goes on the wire: the length field as given, then the body.
inline Bytes benchmarkWireFrameOfLength(std::uint32_t length, Bytes body) {
    Bytes frame{static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
                static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    append(frame, body);
    return frame;
}

/// A frame of `type` around `payload`, its length right.
inline Bytes benchmarkWireFrame(std::uint8_t type, ByteView payload) {
    Bytes body{type};
    append(body, payload);
    const auto length = static_cast<std::uint32_t>(body.size());
    return benchmarkWireFrameOfLength(length, std::move(body));
}

}  // namespace vantely::testing
