#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "VantelyAccessClient/Traversal/TraversalSession.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionQUICTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

const TraversalPath checkedPath{{"192.0.2.10", 4000}, 0};

struct SendCheckCase {
    std::string name;
    bool permitsDatagrams = true;
    std::function<void(TraversalSession&)> prepare = [](TraversalSession&) {};
    TraversalPath path = checkedPath;
    bool sent = true;
    bool counted = true;
};

TEST(TraversalSessionChecks, ACheckIsSentAndCountedOnlyWhenThePathSetGivesItAToken) {
    const std::vector<SendCheckCase> cases{
        {.name = "an ordinary check"},
        {.name = "direct traversal off",
         .prepare = [](TraversalSession& s) { s.directAvailable = false; },
         .sent = false,
         .counted = false},
        {.name = "no packet keys yet",
         .prepare = [](TraversalSession& s) { s.authentication.reset(); },
         .sent = false,
         .counted = false},
        {.name = "the path set is full",
         .prepare =
             [](TraversalSession& s) {
                 for (std::size_t i = 0; i < TraversalPaths::maximumPending; ++i)
                     s.paths.pending.emplace(Bytes{static_cast<std::uint8_t>(i), 1},
                                             TraversalPaths::Probe{{{"192.0.2.20", std::uint16_t(5000 + i)}, 0},
                                                                   s.now()});
             },
         .sent = false,
         .counted = false},
        {.name = "datagrams not permitted", .permitsDatagrams = false, .sent = false},
        {.name = "a retired auxiliary socket", .path = {{"192.0.2.10", 4000}, 7}, .sent = false},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        HandBuiltSession built({.configure = [&](TraversalConfiguration& configuration) {
            configuration.permitsDatagram = [permits = testCase.permitsDatagrams](ByteView, const TraversalEndpoint&) {
                return permits;
            };
        }});
        auto [counted, pending] = built.onStrand([&](TraversalSession& s) {
            testCase.prepare(s);
            auto before = s.paths.pending.size();
            s.sendCheck(testCase.path, s.now());
            return std::pair{s.metrics.checksSent, s.paths.pending.size() - before};
        });
        EXPECT_EQ(counted, testCase.counted ? 1 : 0);
        EXPECT_EQ(pending, testCase.counted ? 1u : 0u);
        auto sent = built.primary.sent();
        ASSERT_EQ(sent.size(), testCase.sent ? 1u : 0u);
        if (!testCase.sent) continue;
        EXPECT_EQ(sent[0].destination, checkedPath.endpoint);
        EXPECT_EQ(sent[0].bytes.size(), TraversalSession::largestDirectDatagram);
        auto packet = built.peerKeys.open(sent[0].bytes, TraversalSession::largestDirectDatagram);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->type, TraversalSession::PacketType::connectivityCheck);
        Bytes token(packet->payload.begin(), packet->payload.begin() + 12);
        EXPECT_EQ(Bytes(packet->payload.begin() + 12, packet->payload.end()), Bytes(1188, 0));
        built.onStrand([&](TraversalSession& s) {
            ASSERT_TRUE(s.paths.pending.contains(token));
            EXPECT_EQ(s.paths.pending.at(token).path, checkedPath);
        });
    }
}

TEST(TraversalSessionChecks, AHuntProbeCarriesAFreshTokenRememberedWithItsPathEvenWhenNotPermitted) {
    for (bool permitted : {true, false}) {
        SCOPED_TRACE(permitted ? "permitted" : "not permitted");
        HandBuiltSession built({.configure = [permitted](TraversalConfiguration& configuration) {
            configuration.permitsDatagram = [permitted](ByteView, const TraversalEndpoint&) { return permitted; };
        }});
        auto pending = built.onStrand([&](TraversalSession& s) {
            s.sendHunt(checkedPath, s.now());
            return s.huntPending;
        });
        ASSERT_EQ(pending.size(), 1u);
        const auto& [token, entry] = *pending.begin();
        EXPECT_EQ(token.size(), TraversalSession::huntTokenLength);
        EXPECT_EQ(entry.first, checkedPath);
        auto sent = built.primary.sent();
        ASSERT_EQ(sent.size(), permitted ? 1u : 0u);
        if (!permitted) continue;
        EXPECT_EQ(sent[0].destination, checkedPath.endpoint);
        auto packet = built.peerKeys.open(sent[0].bytes, 64);
        ASSERT_TRUE(packet.has_value());
        EXPECT_EQ(packet->type, TraversalSession::PacketType::huntProbe);
        EXPECT_EQ(packet->payload, token);
    }
}

TEST(TraversalSessionChecks, PendingHuntsExpireAfterTwoSecondsAndAreCappedAtOneThousandTwentyFour) {
    HandBuiltSession built({.permitsDatagrams = true});
    built.onStrand([&](TraversalSession& s) {
        const auto start = s.now();
        for (int i = 0; i < 1100; ++i) s.sendHunt(checkedPath, start);
        EXPECT_EQ(s.huntPending.size(), 1024u);
        s.sendHunt(checkedPath, start + 1999ms);
        EXPECT_EQ(s.huntPending.size(), 1024u);
        s.sendHunt(checkedPath, start + 2s);
        EXPECT_EQ(s.huntPending.size(), 1u);
        s.authentication.reset();
        s.sendHunt(checkedPath, start + 2s);
        EXPECT_EQ(s.huntPending.size(), 1u);
    });
    EXPECT_EQ(built.primary.sent().size(), 1025u);
}


}  // namespace
}  // namespace vantely::testing
