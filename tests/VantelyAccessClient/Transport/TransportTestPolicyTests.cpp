/*
 * Pins down the policy made of the directTCP and directUDP switches: its default, the benchmark
 * paths that each combination permits, and its JSON form. The path and decoding checks run over
 * tables, with a trace naming the failing row. The last test takes all four combinations through
 * encoding and back.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"

namespace vantely {
namespace {

using Path = NetworkBenchmarkPath;

TEST(TransportTestPolicy, TheDefaultHasBothSwitchesOn) {
    EXPECT_EQ(TransportTestPolicy::defaultPolicy(), (TransportTestPolicy{true, true}));
    EXPECT_EQ(TransportTestPolicy{}, TransportTestPolicy::defaultPolicy());
}

TEST(TransportTestPolicy, EachSwitchGovernsItsOwnPaths) {
    struct Case {
        bool directTCP;
        bool directUDP;
        bool restricts;
        std::set<Path> permitted;
    };
    // Turning directTCP off removes mappedTCP and localTCP, and turning directUDP off removes udp4
    // and udp6. Relay and adaptive stay in every row, and one switch being off is enough to count
    // as a restriction.
    const Case cases[] = {
        {true, true, false, {Path::relay, Path::udp4, Path::udp6, Path::mappedTCP, Path::localTCP, Path::adaptive}},
        {false, true, true, {Path::relay, Path::udp4, Path::udp6, Path::adaptive}},
        {true, false, true, {Path::relay, Path::mappedTCP, Path::localTCP, Path::adaptive}},
        {false, false, true, {Path::relay, Path::adaptive}},
    };
    for (const auto& c : cases) {
        const TransportTestPolicy policy{c.directTCP, c.directUDP};
        SCOPED_TRACE(::testing::Message() << "directTCP " << c.directTCP << ", directUDP " << c.directUDP);
        EXPECT_EQ(policy.restrictsDirectRoutes(), c.restricts);
        // Walking the enum by index also checks the paths a row leaves out, which must be refused.
        // The cast relies on the enumerators being numbered from 0 without gaps.
        for (std::size_t index = 0; index < caseCount<Path>(); ++index) {
            const auto path = static_cast<Path>(index);
            EXPECT_EQ(policy.permits(path), c.permitted.contains(path)) << path;
        }
    }
}

TEST(TransportTestPolicy, DecodesOnlyObjectsWithBothSwitches) {
    struct Case {
        const char* label;
        std::string json;
        std::optional<TransportTestPolicy> decoded;
    };
    // A missing switch is an error and does not fall back to the default of true, and 0, "false"
    // and null are not converted to a boolean.
    const Case cases[] = {
        {"both switches", R"({"directTCP":false,"directUDP":true})", TransportTestPolicy{false, true}},
        {"members in either order", R"({"directUDP":false,"directTCP":true})", TransportTestPolicy{true, false}},
        {"an extra member is ignored", R"({"directTCP":true,"directUDP":false,"relay":false})",
         TransportTestPolicy{true, false}},
        {"only directTCP", R"({"directTCP":false})", std::nullopt},
        {"only directUDP", R"({"directUDP":false})", std::nullopt},
        {"a switch that is a number", R"({"directTCP":0,"directUDP":true})", std::nullopt},
        {"a switch that is text", R"({"directTCP":true,"directUDP":"false"})", std::nullopt},
        {"a switch that is null", R"({"directTCP":null,"directUDP":true})", std::nullopt},
        {"not an object", R"([true,true])", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // An empty expectation means that decoding has to throw, not that it yields an empty
        // policy.
        if (c.decoded)
            EXPECT_EQ(coding::decodeJSON<TransportTestPolicy>(c.json, 1024), *c.decoded);
        else
            EXPECT_THROW(coding::decodeJSON<TransportTestPolicy>(c.json, 1024), coding::DecodingError);
    }
}

TEST(TransportTestPolicy, EveryPolicyCodesBackToItself) {
    for (bool directTCP : {true, false})
        for (bool directUDP : {true, false}) {
            const TransportTestPolicy policy{directTCP, directUDP};
            const std::string text = coding::canonicalJSON(policy);
            // The exact text matters here, not just its meaning: directTCP comes first and there
            // is no white space. A change of member order fails even though decoding accepts
            // either order.
            EXPECT_EQ(text, std::string(R"({"directTCP":)") + (directTCP ? "true" : "false") +
                                R"(,"directUDP":)" + (directUDP ? "true" : "false") + "}");
            EXPECT_EQ(coding::decodeJSON<TransportTestPolicy>(text, 1024), policy) << text;
        }
}

}  // namespace
}  // namespace vantely
