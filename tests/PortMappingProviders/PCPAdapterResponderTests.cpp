// Whole attempts of the PCP/NAT-PMP adapter with the real router client and
// the pool's own server port, against a router played by the test on an
// address of its own in a scratch network namespace: what each way of
// answering makes of the outcome and of every journal save.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "PortMappingProviders/PCPProviderTimings.hpp"
#include "tests/PortMappingProviders/PCPResponderFixture.hpp"
#include "tests/support/ScratchNetwork.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using testing::PCPResponderFixture;

/// What the played router speaks, as its answers to the client's first probe show.
enum class PCPResponderSpeaks { natPMP, pcpVersion1, pcpVersion2 };

constexpr std::uint32_t pcpResponderEpoch = 100;
constexpr std::uint8_t pcpUnsupportedVersion = 1;

std::optional<Bytes> pcpResponderReceive(PCPResponderFixture& fixture) {
    auto request = fixture.router.receive();
    EXPECT_TRUE(request) << "the client sent nothing";
    return request;
}

/// Answers the probes a new client starts with as a router speaking `speaks`.
void pcpResponderGreet(PCPResponderFixture& fixture, PCPResponderSpeaks speaks) {
    auto announce = pcpResponderReceive(fixture);
    ASSERT_TRUE(announce && announce->size() == 24 && announce->at(0) == 2);
    switch (speaks) {
    case PCPResponderSpeaks::natPMP: {
        // RFC 6886 section 3.5: a NAT-PMP-only router refuses the version.
        fixture.router.reply(testing::natPMPAnswer(0, pcpUnsupportedVersion, pcpResponderEpoch, {}));
        auto query = pcpResponderReceive(fixture);
        ASSERT_TRUE(query && *query == (Bytes{0, 0}));
        fixture.router.reply(testing::natPMPAnswer(0, 0, pcpResponderEpoch, {192, 0, 1, 2}));
        return;
    }
    case PCPResponderSpeaks::pcpVersion1: {
        // RFC 6887 section 9: the refusal names the version it speaks.
        fixture.router.reply(testing::pcpAnswer(1, 0, pcpUnsupportedVersion, 0, pcpResponderEpoch));
        auto again = pcpResponderReceive(fixture);
        ASSERT_TRUE(again && again->size() == 24 && again->at(0) == 1);
        fixture.router.reply(testing::pcpAnswer(1, 0, 0, 0, pcpResponderEpoch));
        return;
    }
    case PCPResponderSpeaks::pcpVersion2: fixture.router.reply(testing::pcpAnswer(2, 0, 0, 0, pcpResponderEpoch)); return;
    }
}

/// Answers a MAP request of either protocol, echoing its mapping.
void pcpResponderAnswerMap(PCPResponderFixture& fixture, const Bytes& request, std::uint8_t result, std::uint32_t lifetime,
                           std::uint16_t externalPort) {
    if (request.at(0) == 0) {
        const Bytes fields{request.at(4),
                           request.at(5),
                           static_cast<std::uint8_t>(externalPort >> 8),
                           static_cast<std::uint8_t>(externalPort),
                           static_cast<std::uint8_t>(lifetime >> 24),
                           static_cast<std::uint8_t>(lifetime >> 16),
                           static_cast<std::uint8_t>(lifetime >> 8),
                           static_cast<std::uint8_t>(lifetime)};
        fixture.router.reply(testing::natPMPAnswer(request.at(1), result, pcpResponderEpoch + 1, fields));
        return;
    }
    fixture.router.reply(testing::pcpAnswer(request.at(0), 1, result, lifetime, pcpResponderEpoch + 1,
                                          testing::pcpMapData(request, externalPort)));
}

/// The MAP request's lifetime, in either protocol: zero asks for a deletion.
std::uint32_t pcpResponderLifetime(const Bytes& request) {
    const std::size_t at = request.at(0) == 0 ? 8 : 4;
    return std::uint32_t{request.at(at)} << 24 | std::uint32_t{request.at(at + 1)} << 16 |
           std::uint32_t{request.at(at + 2)} << 8 | request.at(at + 3);
}

/// The next MAP request, answered as given.
void pcpResponderMap(PCPResponderFixture& fixture, std::uint8_t result, std::uint32_t lifetime,
                     std::uint16_t externalPort) {
    auto request = pcpResponderReceive(fixture);
    ASSERT_TRUE(request);
    ASSERT_NE(pcpResponderLifetime(*request), 0u);
    pcpResponderAnswerMap(fixture, *request, result, lifetime, externalPort);
}

/// The next request, a deletion, confirmed.
void pcpResponderConfirmDeletion(PCPResponderFixture& fixture) {
    auto deletion = pcpResponderReceive(fixture);
    ASSERT_TRUE(deletion);
    ASSERT_EQ(pcpResponderLifetime(*deletion), 0u);
    pcpResponderAnswerMap(fixture, *deletion, 0, 0, 0);
}

/// A record as the journal saved it: state, provider, then the grant and
/// whether a bound was set.
std::string pcpResponderRecord(const JournalRecord& record) {
    std::string text = std::string(caseName(record.state)) + " " + record.ownership.providerLabel();
    if (record.granted)
        text += " " + std::to_string(record.granted->externalPort) + "/" + std::to_string(record.granted->lifetime);
    if (record.expiryBound) text += " bounded";
    return text;
}

/// Each save, as its only record, or "empty".
std::vector<std::string> pcpResponderSaves(const testing::ProviderLabJournal& journal) {
    std::vector<std::string> saves;
    for (const auto& records : journal.saves()) {
        EXPECT_LE(records.size(), 1u);
        saves.push_back(records.empty() ? "empty" : pcpResponderRecord(records.front()));
    }
    return saves;
}

std::string pcpResponderReason(const MappingUnavailability& reason) {
    if (const auto* failed = std::get_if<MappingUnavailability::Failed>(&reason.value))
        return "failed(" + failed->description + ")";
    static constexpr const char* names[] = {"ineligible", "unsupported", "permissionDenied", "conflict",
                                            "onlyPermanentLeases"};
    return names[reason.value.index()];
}

using PCPResponderScript = void (*)(PCPResponderFixture&, const runtime::Task<AttemptOutcome>&);

struct PCPResponderCase {
    const char* label;
    PCPResponderSpeaks speaks;
    /// The router's side once the probes are answered, until the attempt ends.
    PCPResponderScript script;
    /// "installed PORT", "refused REASON" or "uncertain".
    const char* outcome;
    /// Every save of the attempt and, after a grant, of the release.
    std::vector<std::string> saves;
};

void PrintTo(const PCPResponderCase& row, std::ostream* out) { *out << row.label; }

class PCPAdapterResponderTest : public ::testing::TestWithParam<PCPResponderCase> {};

const MappingIntent pcpResponderIntent{TransportProtocol::udp, 40000, AddressFamily::ipv4, std::nullopt};

/// Ends the mapping an attempt installed, and says what was installed.
std::string pcpResponderInstalled(PCPResponderFixture& fixture, const AttemptOutcome::Installed& installed) {
    const auto port = installed.held->lease().externalPort;
    auto releasing = runtime::spawn(fixture.executor(), installed.held->release(fixture.journal.journal()));
    pcpResponderConfirmDeletion(fixture);
    EXPECT_EQ(fixture.await(releasing), RemovalOutcome::removed());
    return "installed " + std::to_string(port);
}

TEST_P(PCPAdapterResponderTest, EndsAsTheRouterAnswers) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    const auto& row = GetParam();
    testing::inScratchNetwork([&] {
        for (const char* address : {"10.77.0.1/32", "10.77.0.2/32"})
            ASSERT_TRUE(testing::ip({"address", "add", address, "dev", "lo"}));
        PCPResponderFixture fixture;
        auto attempting = fixture.startAttempt(pcpResponderIntent, 7200);
        pcpResponderGreet(fixture, row.speaks);
        row.script(fixture, attempting);
        auto outcome = fixture.await(attempting);

        std::string ending = "uncertain";
        if (const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value))
            ending = pcpResponderInstalled(fixture, *installed);
        if (const auto* refused = std::get_if<AttemptOutcome::Refused>(&outcome.value))
            ending = "refused " + pcpResponderReason(refused->reason);
        if (const auto* uncertain = std::get_if<AttemptOutcome::Uncertain>(&outcome.value)) {
            EXPECT_EQ(uncertain->domain, testing::pcpResponderContext().domainOf(MappingKey::of(pcpResponderIntent)));
        }
        EXPECT_EQ(ending, row.outcome);
        EXPECT_EQ(pcpResponderSaves(fixture.journal), row.saves);

        // One nonce from the first save on, whatever version answered.
        const auto saves = fixture.journal.saves();
        ASSERT_FALSE(saves.empty());
        ASSERT_EQ(saves.front().size(), 1u);
        const auto nonce = saves.front().front().ownership.pcpNonce();
        for (const auto& records : saves)
            for (const auto& record : records) {
                if (record.ownership.pcpNonce()) {
                    EXPECT_EQ(record.ownership.pcpNonce(), nonce);
                }
                // A bound on a record never granted reaches beyond any grant.
                if (record.expiryBound && !record.granted) {
                    EXPECT_EQ(record.expiryBound,
                              record.updatedAt.advanced(double(pcp_provider_timings::ungrantedRecordBound.count())));
                }
            }
        EXPECT_EQ(fixture.users(), std::nullopt);
    });
}

void pcpResponderGrants(PCPResponderFixture& fixture, const runtime::Task<AttemptOutcome>&) {
    pcpResponderMap(fixture, 0, 7200, 40000);
}

/// RFC 6887 section 7.4: NO_RESOURCES is short-lived, its lifetime the wait.
void pcpResponderRetriesThenGrantsAnotherPort(PCPResponderFixture& fixture, const runtime::Task<AttemptOutcome>&) {
    pcpResponderMap(fixture, 8, 30, 0);
    fixture.advanceOnceDue(30s);
    pcpResponderMap(fixture, 0, 7200, 40001);
}

/// RFC 6887 section 7.4: CANNOT_PROVIDE_EXTERNAL, a long-lived error.
void pcpResponderCannotProvideExternal(PCPResponderFixture& fixture, const runtime::Task<AttemptOutcome>&) {
    pcpResponderMap(fixture, 11, 1800, 0);
}

/// RFC 6886 section 3.5: NOT_AUTHORIZED, then silence.
void pcpResponderNotAuthorizedDeletionUnanswered(PCPResponderFixture& fixture, const runtime::Task<AttemptOutcome>& task) {
    pcpResponderMap(fixture, 2, 0, 0);
    auto deletion = pcpResponderReceive(fixture);
    ASSERT_TRUE(deletion);
    EXPECT_EQ(pcpResponderLifetime(*deletion), 0u);
    fixture.advanceUntilEnded(task);
}

INSTANTIATE_TEST_SUITE_P(Rows, PCPAdapterResponderTest,
                         ::testing::Values(PCPResponderCase{"AVersion1GrantKeepsTheNonce",
                                                            PCPResponderSpeaks::pcpVersion1,
                                                            pcpResponderGrants,
                                                            "installed 40000",
                                                            {"intended pcp-v2", "installed pcp-v1 40000/7200",
                                                             "cleanupPending pcp-v1 40000/7200", "empty"}},
                                           PCPResponderCase{"ARetryBeforeTheGrantDoesNotEndTheAttempt",
                                                            PCPResponderSpeaks::pcpVersion2,
                                                            pcpResponderRetriesThenGrantsAnotherPort,
                                                            "installed 40001",
                                                            {"intended pcp-v2", "installed pcp-v2 40001/7200",
                                                             "cleanupPending pcp-v2 40001/7200", "empty"}},
                                           // The adapter never insists on its suggested port, so a router that
                                           // cannot give it refuses the mapping outright: no conflict.
                                           PCPResponderCase{"ARefusedExternalPortIsAFailure",
                                                            PCPResponderSpeaks::pcpVersion2,
                                                            pcpResponderCannotProvideExternal,
                                                            "refused failed(PCP CANNOT_PROVIDE_EXTERNAL)",
                                                            {"intended pcp-v2", "empty"}},
                                           // NAT-PMP ties nothing to the request, so only a confirmed deletion
                                           // proves the refusal left nothing behind.
                                           PCPResponderCase{"NATPMPNotAuthorizedWithItsDeletionUnansweredIsUncertain",
                                                            PCPResponderSpeaks::natPMP,
                                                            pcpResponderNotAuthorizedDeletionUnanswered,
                                                            "uncertain",
                                                            {"intended pcp-v2", "cleanupPending pcp-v2 bounded"}}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace vantely
