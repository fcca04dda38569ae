#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkErrorClassification.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTraversalConfiguration.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"

namespace vantely {
namespace {

using Path = NetworkBenchmarkPath;

TEST(NetworkBenchmarkPath, ParsesEachNameExactlyAsWritten) {
    struct Case {
        const char* text;
        std::optional<Path> path;
    };
    const Case cases[] = {
        {"relay", Path::relay},         {"udp4", Path::udp4},         {"udp6", Path::udp6},
        {"mappedTCP", Path::mappedTCP}, {"localTCP", Path::localTCP}, {"adaptive", Path::adaptive},
        {"Relay", std::nullopt},        {"UDP4", std::nullopt},       {"mappedtcp", std::nullopt},
        {"LOCALTCP", std::nullopt},     {"Adaptive", std::nullopt},   {"", std::nullopt},
        {" relay", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(caseNamed<Path>(c.text), c.path);
        if (!c.path) {
            EXPECT_THROW(coding::decode<Path>(coding::JSON(c.text)), coding::DecodingError);
        }
    }
}

TEST(NetworkBenchmarkPath, ListsEveryPathInRunningOrderWithItsKind) {
    struct Case {
        Path path;
        const char* json;
        bool usesTraversal;
        bool isUDP;
    };
    const Case cases[] = {
        {Path::relay, R"("relay")", true, false},        {Path::udp4, R"("udp4")", true, true},
        {Path::udp6, R"("udp6")", true, true},           {Path::mappedTCP, R"("mappedTCP")", false, false},
        {Path::localTCP, R"("localTCP")", false, false}, {Path::adaptive, R"("adaptive")", true, false},
    };
    const auto all = allCases<Path>();
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.json);
        EXPECT_EQ(all[i], c.path);
        EXPECT_EQ(coding::encode(c.path).dump(), c.json);
        EXPECT_EQ(coding::decode<Path>(coding::JSON::parse(c.json)), c.path);
        EXPECT_EQ(usesTraversal(c.path), c.usesTraversal);
        EXPECT_EQ(isUDP(c.path), c.isUDP);
    }
}

TEST(NetworkBenchmarkError, ClassifiesAnyErrorAsOneBenchmarkFailure) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        NetworkBenchmarkError expected;
    };
    const Case cases[] = {
        {"a benchmark failure stays", std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::busy)),
         NetworkBenchmarkError::busy},
        {"cancellation", std::make_exception_ptr(runtime::TaskCancelled()), NetworkBenchmarkError::cancelled},
        {"peer channel time-out", std::make_exception_ptr(PeerTLSFailure(PeerTLSError::timedOut)),
         NetworkBenchmarkError::timedOut},
        {"peer channel closed", std::make_exception_ptr(PeerTLSFailure(PeerTLSError::closed)),
         NetworkBenchmarkError::unavailable},
        {"URL loading", std::make_exception_ptr(std::system_error(make_error_code(URLLoadingError::timedOut))),
         NetworkBenchmarkError::unavailable},
        {"decoding",
         std::make_exception_ptr(coding::DecodingError(coding::DecodingErrorKind::dataCorrupted, "not a message")),
         NetworkBenchmarkError::unavailable},
        {"no error", nullptr, NetworkBenchmarkError::unavailable},
    };
    for (const auto& c : cases) EXPECT_EQ(benchmarkError(c.error), c.expected) << c.label;
}

TraversalConfiguration benchmarkPathTestConfiguration(bool givenCheck) {
    auto configuration = TraversalConfiguration::standard(TraversalMappingProvider{});
    configuration.resolveSTUN = []() -> runtime::asio::awaitable<std::vector<TraversalEndpoint>> {
        co_return std::vector<TraversalEndpoint>{};
    };
    configuration.allowLoopback = true;
    configuration.permitsDatagram = [givenCheck](ByteView, const TraversalEndpoint&) { return givenCheck; };
    return configuration;
}

TEST(NetworkBenchmarkConfiguration, SendsDatagramsOnlyWherePathAndGivenCheckAgree) {
    struct Case {
        Path path;
        bool toIPv4;
        bool toIPv6;
        bool toHostName;
    };
    const Case cases[] = {
        {Path::relay, false, false, false},    {Path::udp4, true, false, false},
        {Path::udp6, false, true, false},      {Path::mappedTCP, false, false, false},
        {Path::localTCP, false, false, false}, {Path::adaptive, true, true, true},
    };
    const TraversalEndpoint ipv4{"192.0.2.7", 4500}, ipv6{"2001:db8::7", 4500}, hostName{"host.example", 4500};
    const Bytes datagram{1, 2, 3};
    for (const auto& c : cases) {
        for (bool given : {true, false}) {
            SCOPED_TRACE(std::string(caseName(c.path)) + (given ? " given true" : " given false"));
            auto narrowed = benchmarkConfiguration(benchmarkPathTestConfiguration(given), c.path);
            EXPECT_EQ(narrowed.permitsDatagram(datagram, ipv4), given && c.toIPv4);
            EXPECT_EQ(narrowed.permitsDatagram(datagram, ipv6), given && c.toIPv6);
            EXPECT_EQ(narrowed.permitsDatagram(datagram, hostName), given && c.toHostName);
            EXPECT_TRUE(narrowed.allowLoopback);
        }
    }
}

TEST(NetworkBenchmarkConfiguration, TheRelayPathAsksNoSTUNServerAndOpensNoMapping) {
    struct Case {
        Path path;
        bool keepsDiscovery;
    };
    const Case cases[] = {{Path::relay, false}, {Path::udp4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(caseName(c.path));
        auto narrowed = benchmarkConfiguration(benchmarkPathTestConfiguration(true), c.path);
        EXPECT_EQ(!narrowed.stunServers.empty(), c.keepsDiscovery);
        EXPECT_EQ(narrowed.mapping.has_value(), c.keepsDiscovery);
        EXPECT_EQ(static_cast<bool>(narrowed.resolveSTUN), c.keepsDiscovery);
    }
}

}  // namespace
}  // namespace vantely
