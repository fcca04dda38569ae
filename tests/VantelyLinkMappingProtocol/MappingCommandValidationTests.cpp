/*
 * Checks which commands pass MappingCommand::validated and what makes two demands the same
 * listener. A table pairs each command with its verdict: one that passes must come back unchanged,
 * and one that does not must throw invalidRequest. Most declarations are built from small helpers,
 * so a row shows just the id, port, transport or family that matters to it. The second test looks
 * at Listener itself, the key without the demand id.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "VantelyLinkMappingProtocol/Listener.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "tests/VantelyLinkMappingProtocol/MappingWireSamples.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using mapping_wire_testing::demandID;
using Transport = MappingTransport;
using Family = MappingFamily;

MappingDemandSpec validationDemand(std::uint8_t id, std::uint16_t port, Transport transport = Transport::tcp,
                                   Family family = Family::ipv4) {
    return {demandID(id), transport, port, family};
}

/// `count` demands with distinct ids and ports from 1000 on.
std::vector<MappingDemandSpec> distinctDemands(std::size_t count) {
    std::vector<MappingDemandSpec> demands;
    // With 17 demands the ids run from 0 to 16 and the ports from 1000 to 1016, so nothing repeats
    // and the number of demands alone decides the verdict.
    for (std::size_t i = 0; i < count; ++i)
        demands.push_back(validationDemand(static_cast<std::uint8_t>(i), static_cast<std::uint16_t>(1000 + i)));
    return demands;
}

struct ValidationRow {
    const char* label;
    MappingCommand command;
    bool passes;
};

// The generation is the same for all declarations, so it can't account for a difference between
// rows.
MappingCommand declaring(std::vector<MappingDemandSpec> demands) {
    return {MappingCommand::Declare{7, std::move(demands)}};
}

TEST(MappingCommandValidation, PassesOrRefusesAsInvalidRequest) {
    // A declaration holds at most 16 demands, with no id used twice and no listener used twice,
    // where a listener is port, transport and family together. Ports 0, 3283 and 5900 are refused
    // while 1 and 5901 pass. The row with 3283 in second place shows that the check goes on past
    // the first demand.
    const ValidationRow rows[] = {
        {"hello of any version", {MappingCommand::Hello{-1, MappingClientRole::worker, {true}}}, true},
        {"status", {MappingCommand::Status{}}, true},
        {"empty declare", declaring({}), true},
        {"16 demands", declaring(distinctDemands(16)), true},
        {"17 demands", declaring(distinctDemands(17)), false},
        {"same port and family, other transport",
         declaring({validationDemand(1, 80), validationDemand(2, 80, Transport::udp)}), true},
        {"same port and transport, other family",
         declaring({validationDemand(1, 80), validationDemand(2, 80, Transport::tcp, Family::ipv6)}), true},
        {"same listener, other ids", declaring({validationDemand(1, 80), validationDemand(2, 80)}), false},
        {"same id, other listeners", declaring({validationDemand(1, 80), validationDemand(1, 81)}), false},
        {"port 0", declaring({validationDemand(1, 0)}), false},
        {"port 5900", declaring({validationDemand(1, 5900)}), false},
        {"port 3283 behind a good one", declaring({validationDemand(1, 80), validationDemand(2, 3283)}), false},
        {"port 1", declaring({validationDemand(1, 1)}), true},
        {"port 5901", declaring({validationDemand(1, 5901)}), true},
        {"port 65535", declaring({validationDemand(1, 65535, Transport::udp, Family::ipv6)}), true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        if (row.passes) {
            // Comparing with the command itself shows that validation neither drops nor alters a
            // demand.
            EXPECT_EQ(row.command.validated(), row.command);
        } else {
            EXPECT_EQ(testing::failureCaseOf<MappingServiceError>([&] { (void)row.command.validated(); }),
                      MappingServiceError::invalidRequest);
        }
    }
}

TEST(MappingCommandValidation, ListenerKeysIgnoreTheDemandIDAndTellTransportsApart) {
    // `tcp` and `udp` share demand id 1 and differ in transport alone, while `sameListener`
    // differs from `tcp` only in its id.
    auto tcp = validationDemand(1, 443);
    auto sameListener = validationDemand(2, 443);
    auto udp = validationDemand(1, 443, Transport::udp);
    EXPECT_EQ(Listener::of(tcp), Listener::of(sameListener));
    EXPECT_NE(Listener::of(tcp), Listener::of(udp));
    // Three keys go in and two stay, which also needs the hash to agree with equality: equal
    // listeners with different hashes could both remain.
    std::unordered_set<Listener> keys{Listener::of(tcp), Listener::of(sameListener), Listener::of(udp)};
    EXPECT_EQ(keys.size(), 2u);
}

}  // namespace
}  // namespace vantely
