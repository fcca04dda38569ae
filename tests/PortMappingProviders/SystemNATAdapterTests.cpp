/*
 * Checks what attempt, owns and remove do to the journal and to the request sent to the service.
 * An attempt has a fixed order: check the arguments, journal an intended record, start the
 * request, wait for the first answer, journal the result. Where it stops decides the outcome:
 * before a request runs it is Refused and leaves no record, later and without a usable answer it
 * is Uncertain and keeps the record. Looping tests share one fixture, so a case that leaves a
 * record must finish it before the next, as onlyRecord throws on a second one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SystemNATProvider/DNSServiceNATService.hpp"
#include "tests/PortMappingProviders/SystemNATAdapterTesting.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

// The bound used where neither a grant nor a stored bound is known. It does not depend on the
// requested lifetime, which is 3600 s in these tests.
constexpr double systemNATOneDay = 86'400;

// None of these cases reaches the service, so startAttempt returns because the task is finished.
// The start count stays 0 over the whole loop, although the cases share one service.
TEST_F(SystemNATAdapterTest, RefusesWhatNoRequestCanCarryBeforeJournalingAnything) {
    struct RefusalCase {
        std::string label;
        MappingIntent intent;
        std::uint32_t lifetime;
        InternetAddress clientAddress;
        std::string expected;  // empty: unsupported
    };
    const auto ipv6Intent = MappingIntent{TransportProtocol::tcp, 40000, AddressFamily::ipv6, std::nullopt};
    const std::vector<RefusalCase> cases{
        {"an IPv6 intent", ipv6Intent, 3600, parsedAddress("192.168.1.20"), ""},
        {"an IPv6 client address", tcpIntent(), 3600, parsedAddress("2001:db8::20"), ""},
        {"local port 0", tcpIntent(0), 3600, parsedAddress("192.168.1.20"), "invalid request"},
        {"lifetime 0", tcpIntent(), 0, parsedAddress("192.168.1.20"), "invalid request"},
    };
    for (const auto& testCase : cases) {
        auto context = homeContext();
        // Only the client address is replaced, so the second case shows that it is checked apart
        // from the intent.
        context.clientAddress = testCase.clientAddress;
        const auto outcome = outcomeOf(startAttempt(testCase.intent, testCase.lifetime, context));
        if (testCase.expected.empty())
            EXPECT_TRUE(isRefusedUnsupported(outcome)) << testCase.label;
        else
            EXPECT_EQ(failureText(outcome), testCase.expected) << testCase.label;
        EXPECT_TRUE(records().empty()) << testCase.label;
        EXPECT_EQ(service_->startCount(), 0u) << testCase.label;
    }
}

// Storing the intended record comes first and its failure stops the attempt, so no request can run
// without a record to clean up after it.
TEST_F(SystemNATAdapterTest, AJournalThatRefusesTheBeginningAsksNothing) {
    store_->failSaves(true);
    const auto outcome = outcomeOf(startAttempt());
    EXPECT_EQ(failureText(outcome), "journal unavailable");
    EXPECT_EQ(service_->startCount(), 0u);
}

// The record is journaled before the start, so an empty journal here means it was taken out again
// once the service refused. Keeping it would leave cleanup work for a request that never ran.
TEST_F(SystemNATAdapterTest, ARefusedStartLeavesNoRecordAndQuotesTheFailure) {
    struct StartCase {
        std::string label;
        std::shared_ptr<NATPortMappingService> service;
        std::string expected;
    };
    auto refusing = std::make_shared<ScriptedNATService>();
    refusing->refuseStarts(SystemNATFailure::ofCode(-65570));
    const std::vector<StartCase> cases{
        {"code -65570", refusing, "mDNSResponder: other(-65570)"},
        {"the live service of Linux", std::make_shared<DNSServiceNATService>(), "mDNSResponder: unsupported"},
    };
    for (const auto& testCase : cases) {
        // The adapter uses the service that is set when the attempt runs. startAttempt counts
        // starts on service_, which these cases bypass, so the attempt is awaited directly.
        adapter_->service = testCase.service;
        const auto outcome = await(adapter_->attempt(tcpIntent(), 3600, homeContext(), journal_));
        EXPECT_EQ(failureText(outcome), testCase.expected) << testCase.label;
        EXPECT_TRUE(records().empty()) << testCase.label;
        // The attempt is over at once, so no answer timeout may be left sleeping.
        EXPECT_EQ(clock_.sleeperCount(), 0u) << testCase.label << ": nothing waits for an answer";
    }
}

// startAttempt returns after the service was asked, and nothing has been delivered yet, so the
// record read next is the one written beforehand. Ports 40000 and 40001 differ, so a swap of local
// and requested external port would show.
TEST_F(SystemNATAdapterTest, JournalsTheAttemptBeforeAskingTheService) {
    auto task = startAttempt(tcpIntent(40000, 40001), 3600);
    const auto record = onlyRecord();
    EXPECT_EQ(record.state, JournalRecord::State::intended);
    EXPECT_EQ(record.mapping, MappingID(40000));
    EXPECT_EQ(record.fingerprint, homeFingerprint);
    EXPECT_EQ(record.domain, homeDomain());
    EXPECT_EQ(record.ownership, ProviderOwnership{ProviderOwnership::SystemDNSSD{}});
    EXPECT_EQ(record.requestedExternalPort, 40001);
    EXPECT_EQ(record.requestedLifetime, 3600u);
    EXPECT_EQ(record.createdAt, journalNow());
    EXPECT_EQ(record.updatedAt, journalNow());
    EXPECT_EQ(service_->lastStart().request, SystemNATRequest(TransportProtocol::tcp, 40000, 40001, 3600, 2));
    // The attempt still waits for an answer; delivering one lets the task end before the fixture
    // is destroyed.
    service_->deliver(natReply(routerExternalAddress, 51000, 3600));
    outcomeOf(task);
}

// The local port fills in for the missing preference in both places, so the record and the request
// name the same port.
TEST_F(SystemNATAdapterTest, WithoutAPreferredPortTheLocalPortIsSuggested) {
    auto task = startAttempt(tcpIntent(40000), 3600);
    EXPECT_EQ(service_->lastStart().request.suggestedExternalPort(), 40000);
    EXPECT_EQ(onlyRecord().requestedExternalPort, 40000);
    service_->deliver(natReply(routerExternalAddress, 51000, 3600));
    outcomeOf(task);
}

// The lifetime is 0 in all four replies, and that outweighs the rest: the last one has an address
// and port 51000 and still counts as no mapping. The service was asked and may hold something, so
// the record is kept with a bound of 1'700'000'000 + 86'400 = 1'700'086'400.
TEST_F(SystemNATAdapterTest, AFirstAnswerWithoutAMappingLeavesTheRecordPendingForADay) {
    struct AnswerCase {
        std::string label;
        NATPortMappingReply reply;
    };
    const std::vector<AnswerCase> cases{
        {"no mapping", natReply(InternetAddress::anyIPv4, 0, 0)},
        {"unsupported", natReply(InternetAddress::anyIPv4, 0, 0, -65564)},
        {"a defunct connection", natReply(InternetAddress::anyIPv4, 0, 0, -65569)},
        {"double NAT without a lifetime", natReply(routerExternalAddress, 51000, 0, -65558)},
    };
    for (const auto& testCase : cases) {
        const auto outcome = attemptAnswered(testCase.reply);
        EXPECT_EQ(uncertainDomain(outcome), homeDomain()) << testCase.label;
        const auto record = onlyRecord();
        EXPECT_EQ(record.state, JournalRecord::State::cleanupPending) << testCase.label;
        EXPECT_EQ(record.expiryBound, journalNow().advanced(systemNATOneDay)) << testCase.label;
        // lastStart is the request of this case, so the count is 1 each time and does not add up
        // over the loop.
        EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1) << testCase.label;
        // Without this the next case would find two records and onlyRecord would throw.
        await(journal_->finish(record.operation));
    }
}

// The timeout sleeps on the virtual clock while the bound comes from the wall clock, which stays
// put when the virtual one advances. The bound is therefore one day past startOfTest, not one day
// and 10 s.
TEST_F(SystemNATAdapterTest, SilenceForTheAnswerTimeoutIsUncertain) {
    auto task = startAttempt();
    EXPECT_EQ(sleepOnceAsleep(), 10s);
    clock_.advance(10s);
    const auto outcome = outcomeOf(task);
    EXPECT_EQ(uncertainDomain(outcome), homeDomain());
    const auto record = onlyRecord();
    EXPECT_EQ(record.state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(record.expiryBound, journalDate(startOfTest).advanced(systemNATOneDay));
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1);
}

// Cancellation ends in an ordinary outcome, not an exception, and leaves record and request as a
// timeout does. Waiting for a sleeper first makes sure the cancel meets the wait for the answer
// and not an earlier step.
TEST_F(SystemNATAdapterTest, CancellingTheWaitForTheFirstAnswerIsUncertainAtOnce) {
    auto task = startAttempt();
    sleepOnceAsleep();
    task.cancel();
    const auto outcome = outcomeOf(task);
    EXPECT_EQ(uncertainDomain(outcome), homeDomain());
    const auto record = onlyRecord();
    EXPECT_EQ(record.state, JournalRecord::State::cleanupPending);
    EXPECT_EQ(record.expiryBound, journalNow().advanced(systemNATOneDay));
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1);
    // Read without eventually: the timeout must be gone by the time the outcome arrives.
    EXPECT_EQ(clock_.sleeperCount(), 0u);
}

// An external port equal to the local 40000, with lifetime 0 and code 0, means that the host is
// reachable as it is. Nothing was mapped, so unlike the other answers with lifetime 0 this one
// removes the record instead of keeping it for cleanup.
TEST_F(SystemNATAdapterTest, AHostReachableWithoutMappingIsRefusedAndLeavesNoRecord) {
    const auto outcome = attemptAnswered({0, routerExternalAddress, NATPortMappingReply::tcpBit, 40000, 40000, 0});
    EXPECT_TRUE(isRefusedUnsupported(outcome));
    EXPECT_TRUE(records().empty());
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1);
}

TEST_F(SystemNATAdapterTest, AMappingIsInstalledWithItsGrantAndLease) {
    struct GrantCase {
        std::string label;
        NATPortMappingReply reply;
        std::optional<UpstreamTranslation> upstream;
    };
    const std::vector<GrantCase> cases{
        {"mapped on a public address", natReply(routerExternalAddress, 51000, 7200), std::nullopt},
        {"mapped behind a second NAT", natReply(parsedAddress("100.64.0.9"), 51000, 7200, -65558),
         UpstreamTranslation::carrierGradeNAT},
    };
    for (const auto& testCase : cases) {
        const auto outcome = attemptAnswered(testCase.reply);
        const auto* installed = std::get_if<AttemptOutcome::Installed>(&outcome.value);
        ASSERT_TRUE(installed) << testCase.label;
        const auto record = onlyRecord();
        EXPECT_EQ(record.state, JournalRecord::State::installed) << testCase.label;
        EXPECT_EQ(record.granted, (JournalRecord::Granted{51000, 7200})) << testCase.label;
        EXPECT_EQ(record.updatedAt, record.createdAt) << testCase.label;
        EXPECT_EQ(installed->held->operation(), record.operation) << testCase.label;
        const MappingLease expected{ProviderKind{ProviderKind::SystemDNSSD{}},
                                    NetworkGeneration(1),
                                    homeDomain(),
                                    testCase.reply.externalAddress,
                                    51000,
                                    7200,
                                    std::chrono::system_clock::time_point(std::chrono::seconds(startOfTest)),
                                    testCase.upstream};
        EXPECT_EQ(installed->held->lease(), expected) << testCase.label;
        // The request must go on running for as long as the mapping is held; release is what ends
        // it.
        EXPECT_EQ(service_->lastStart().running->cancelCalls(), 0) << testCase.label;
        // Release only turns the record to cleanupPending, so finish is still needed to empty the
        // journal for the next case.
        await(installed->held->release(journal_));
        await(journal_->finish(record.operation));
    }
}

// Once asked, the service may hold a mapping whatever the journal does, so all these endings are
// Uncertain. That includes a grant: a mapping that cannot be journaled as installed is not handed
// out.
TEST_F(SystemNATAdapterTest, AJournalFailingOnceTheServiceWasAskedKeepsTheRecordAndEndsTheRequest) {
    enum class Ending { answer, silence, cancellation };
    struct LateJournalCase {
        std::string label;
        Ending ending;
        NATPortMappingReply reply;
    };
    const auto none = natReply(InternetAddress::anyIPv4, 0, 0);
    const std::vector<LateJournalCase> cases{
        {"a grant", Ending::answer, natReply(routerExternalAddress, 51000, 3600)},
        {"an answer without a mapping", Ending::answer, none},
        {"a service that falls silent", Ending::silence, none},
        {"a cancelled wait", Ending::cancellation, none},
    };
    for (const auto& testCase : cases) {
        auto task = startAttempt();
        // Turned on only after startAttempt, since the intended record has to be stored first. Any
        // earlier, the attempt would be Refused with nothing asked.
        store_->failSaves(true);
        switch (testCase.ending) {
        case Ending::answer: service_->deliver(testCase.reply); break;
        // Advances by exactly what the sleeper has left, so the answer timeout fires.
        case Ending::silence: clock_.advance(sleepOnceAsleep()); break;
        case Ending::cancellation:
            sleepOnceAsleep();
            task.cancel();
            break;
        }
        const auto outcome = outcomeOf(task);
        // Saves must work again before finish below, which changes the stored records.
        store_->failSaves(false);
        EXPECT_EQ(uncertainDomain(outcome), homeDomain()) << testCase.label;
        // As last written: the service may hold the mapping.
        const auto record = onlyRecord();
        EXPECT_EQ(record.state, JournalRecord::State::intended) << testCase.label;
        EXPECT_EQ(service_->lastStart().running->cancelCalls(), 1) << testCase.label;
        await(journal_->finish(record.operation));
    }
}

// The adapter must claim just its own kind. A foreign record passed to its remove would only be
// given a date to expire by, and no request to delete the mapping would be sent.
TEST_F(SystemNATAdapterTest, OwnsOnlyTheSystemServicesRecords) {
    struct OwnershipCase {
        std::string label;
        ProviderOwnership ownership;
        bool owned;
    };
    const std::vector<OwnershipCase> cases{
        {"system", {ProviderOwnership::SystemDNSSD{}}, true},
        {"NAT-PMP", {ProviderOwnership::NATPMP{}}, false},
        {"PCP", ProviderOwnership::pcp(PCPVersion::v2, PCPNonce{1, 2}), false},
        {"UPnP port mapping",
         {ProviderOwnership::UPnPPortMapping{{"uuid:gateway", "/control", "urn:wan"}, 51000, "m"}},
         false},
        {"UPnP pinhole", {ProviderOwnership::UPnPPinhole{}}, false},
    };
    for (const auto& testCase : cases) EXPECT_EQ(adapter_->owns(testCase.ownership), testCase.owned) << testCase.label;
}

// The bound counts from the record's updatedAt, not from now: 1'699'999'500 + 5460 = 1'700'004'960
// for the grant of an hour. The 1800 s in that sum match the longest time between two heartbeats,
// so updatedAt may be that old. A stored bound is kept as it is, even here where 1'699'999'542 has
// already passed.
TEST_F(SystemNATAdapterTest, RemoveBoundsTheRecordAndLeavesTheMappingToExpire) {
    struct RemovalCase {
        std::string label;
        std::optional<JournalRecord::Granted> granted;
        std::optional<JournalDate> storedBound;
        JournalDate expected;
    };
    const JournalDate updatedAt = journalDate(startOfTest - 500);
    const std::vector<RemovalCase> cases{
        {"no grant and no bound", std::nullopt, std::nullopt, updatedAt.advanced(systemNATOneDay)},
        {"a stored bound", std::nullopt, updatedAt.advanced(42), updatedAt.advanced(42)},
        // 3600 s, then half of it capped at 1800 s, then 60 s.
        {"a grant of an hour", JournalRecord::Granted{51000, 3600}, std::nullopt, updatedAt.advanced(3600 + 1800 + 60)},
    };
    for (const auto& testCase : cases) {
        auto record = JournalRecord::intended(UUID::random(), MappingID(40000), homeFingerprint, homeDomain(),
                                              ProviderOwnership{ProviderOwnership::SystemDNSSD{}}, 40000, 3600,
                                              NetworkGeneration(1), updatedAt);
        // A grant goes with the installed state; without one the record looks like an attempt cut
        // off before its answer.
        record.state = testCase.granted ? JournalRecord::State::installed : JournalRecord::State::intended;
        record.granted = testCase.granted;
        record.expiryBound = testCase.storedBound;
        await(journal_->begin(record));
        const auto outcome = await(adapter_->remove(record, homeContext(), journal_));
        EXPECT_EQ(outcome, RemovalOutcome::expiresBy(testCase.expected)) << testCase.label;
        const auto stored = onlyRecord();
        EXPECT_EQ(stored.state, JournalRecord::State::cleanupPending) << testCase.label;
        EXPECT_EQ(stored.expiryBound, testCase.expected) << testCase.label;
        // Removal works on the record alone and starts no request to delete the mapping.
        EXPECT_EQ(service_->startCount(), 0u) << testCase.label;
        await(journal_->finish(record.operation));
    }
}

// The bound is worked out from the record passed in, so it can be reported although the change to
// cleanupPending is not stored. A caller must not take the returned bound as proof that it was
// journaled.
TEST_F(SystemNATAdapterTest, RemoveReportsTheBoundEvenWhenTheJournalFails) {
    auto record = JournalRecord::intended(UUID::random(), MappingID(40000), homeFingerprint, homeDomain(),
                                          ProviderOwnership{ProviderOwnership::SystemDNSSD{}}, 40000, 3600,
                                          NetworkGeneration(1), journalNow());
    await(journal_->begin(record));
    store_->failSaves(true);
    const auto outcome = await(adapter_->remove(record, homeContext(), journal_));
    EXPECT_EQ(outcome, RemovalOutcome::expiresBy(journalNow().advanced(systemNATOneDay)));
    EXPECT_EQ(onlyRecord().state, JournalRecord::State::intended);
}

}  // namespace
}  // namespace vantely::testing
