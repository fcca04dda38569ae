/*
 * Checks the plain values that pass between the mapping code and its callers: which inputs a
 * desired mapping refuses, how grants, events and requests compare and hash, and the exact text
 * they print. Each test builds its values directly, with no machine or session behind them. The
 * printed texts are matched whole, so a change of wording in a stream operator fails here.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>

#include "PCPCore/DesiredMapping.hpp"
#include "PCPCore/EventDescriptions.hpp"
#include "PCPCore/MappingEvent.hpp"
#include "PCPCore/Outgoing.hpp"
#include "PCPCore/SessionOutput.hpp"

#include "tests/PCPCore/PCPTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::failureCaseOf;

// The order of the checks matters where more than one value is bad: with port and lifetime both 0,
// the port is the one reported. An expected nullopt marks a combination that must be accepted,
// such as a suggested port of 0 when no port is required.
TEST(DesiredMapping, RefusesTheFirstMissingValue) {
    const struct {
        const char* label;
        std::uint16_t internalPort, suggestedPort;
        std::uint32_t lifetime;
        bool required;
        std::optional<DesiredMappingError> expected;
    } cases[] = {
        {"port and lifetime 0", 0, 0, 0, false, DesiredMappingError::zeroInternalPort},
        {"lifetime 0", 80, 0, 0, false, DesiredMappingError::zeroLifetime},
        {"required port 0", 80, 0, 60, true, DesiredMappingError::requiredPortMissing},
        {"no preference", 80, 0, 60, false, std::nullopt},
        {"a required port", 80, 8080, 60, true, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failureCaseOf<DesiredMappingError>([&] {
                      DesiredMapping(MappingID(1), TransportProtocol::tcp, c.internalPort, c.suggestedPort, c.lifetime,
                                     PCPNonce{9, 9}, c.required);
                  }),
                  c.expected)
            << c.label;
}

// Comparing the whole text proves that the nonce's value appears nowhere in it, in whatever number
// format.
TEST(DesiredMapping, PrintsWithoutItsNonce) {
    std::ostringstream printed;
    printed << DesiredMapping(MappingID(3), TransportProtocol::udp, 5000, 0, 60, PCPNonce{0xabcdef, 0}, false);
    EXPECT_EQ(printed.str(), "mapping-3 udp 5000 suggesting 0 for 60 s, PCPNonce(redacted)");
}

TEST(MappingValues, CompareAndHashEveryField) {
    auto t = testing::at(0s);
    MappingGrant grant{testing::pcpV2, testing::externalIPv4, 40000, 86400, t, t + 86400s};
    auto later = grant;
    // Only the grant time moves and the expiry stays, so this fails if equality leaves that field
    // out.
    later.grantedAt += 1s;
    EXPECT_NE(grant, later);
    MappingEvent granted{MappingEvent::Granted{grant}};
    MappingEvent changed{MappingEvent::Changed{grant}};
    // Both events carry the same grant, so it is the case alone that must keep them apart.
    EXPECT_NE(granted, changed);
    std::unordered_set<MappingEvent> events{granted, changed, granted, {MappingEvent::Retrying{30s}}};
    // Four values go in and granted is there twice, which leaves three. The duplicate merges only
    // if equal values also hash alike.
    EXPECT_EQ(events.size(), 3u);

    MappingID id(4);
    NATPMPRequest query{NATPMPRequest::ExternalAddress{}};
    // The four share one message and differ in purpose alone, as a renewal and a create may well
    // send the same bytes. With renew listed twice, five entries leave four.
    Outgoing renew{{query}, Outgoing::Renew{id}};
    Outgoing create{{query}, Outgoing::Create{id}};
    Outgoing probe{{query}, Outgoing::Probe{}};
    Outgoing addressQuery{{query}, Outgoing::ExternalAddressQuery{}};
    EXPECT_NE(renew, create);
    EXPECT_NE(probe, addressQuery);
    std::unordered_set<Outgoing> outgoing{renew, create, probe, addressQuery, renew};
    EXPECT_EQ(outgoing.size(), 4u);

    // Two outputs hold the same request and one is empty, so two remain. An output's hash and
    // equality therefore have to reach into the list it holds.
    std::unordered_set<SessionOutput> outputs{{{renew}, {}}, {{renew}, {}}, {{}, {}}};
    EXPECT_EQ(outputs.size(), 2u);
}

TEST(MappingValues, PrintTheirCasesAndPayloads) {
    // The test clock's zero prints as 1000.000s, so an expiry 30 s later reads 1030.000s in the
    // cases below.
    auto t = testing::at(0s);
    MappingGrant grant{testing::natPMP, testing::externalIPv4, 40000, 3600, t, t + 3600s};
    // Accepts whichever type has a stream operator, so one table can cover states, events, grants
    // and failures.
    auto printed = [](const auto& value) {
        std::ostringstream out;
        out << value;
        return out.str();
    };
    // Nested values print inside the parentheses of their owner, down to the innermost payload. An
    // absent optional gets words of its own, "no address" or "nothing", instead of an empty place.
    // A PCP result code prints by name, while a NAT-PMP one prints as its number.
    const std::pair<std::string, std::string> cases[] = {
        {printed(ServerState{ServerState::Idle{}}), "idle"},
        {printed(ServerState{ServerState::Probing{testing::pcpV2}}), "probing(PCP v2)"},
        {printed(ServerState{ServerState::Unusable{ServerUnusableReason::addressMismatch}}),
         "unusable(addressMismatch)"},
        {printed(ServerChange{ServerChange::ExternalAddressChanged{std::nullopt}}),
         "externalAddressChanged(no address)"},
        {printed(grant), "NAT-PMP 198.51.100.7 port 40000 for 3600 s from 1000.000s"},
        {printed(MappingEvent{MappingEvent::Granted{grant}}),
         "granted(NAT-PMP 198.51.100.7 port 40000 for 3600 s from 1000.000s)"},
        {printed(MappingEvent{MappingEvent::Retrying{30s}}), "retrying(after: 30s)"},
        {printed(MappingEvent{MappingEvent::Expired{}}), "expired"},
        {printed(MappingEvent{MappingEvent::Deleted{{DeletionOutcome::ExpiresBy{t + 30s}}}}),
         "deleted(expiresBy(1030.000s))"},
        {printed(MappingEvent{MappingEvent::Failed{{MappingFailure::Refused{PCPResultCode::notAuthorized}}, true}}),
         "failed(refused(NOT_AUTHORIZED), routerMayHoldMapping: true)"},
        {printed(MappingFailure{MappingFailure::RefusedByNATPMP{NATPMPResultCode::outOfResources}}),
         "refusedByNATPMP(4)"},
        {printed(MappingStatus{MappingStatus::BackingOff{t, std::nullopt}}),
         "backingOff(until: 1000.000s, holding: nothing)"},
        {printed(SessionEvent{SessionEvent::Server{{ServerEvent::Ready{testing::pcpV1, std::nullopt}}}}),
         "server(ready(PCP v1, no address))"},
        {printed(SessionEvent{SessionEvent::Mapping{MappingID(3), {MappingEvent::Unconfirmed{}}}}),
         "mapping(mapping-3, unconfirmed)"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace vantely
