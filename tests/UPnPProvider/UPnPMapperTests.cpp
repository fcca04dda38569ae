// The port mapper against a scripted connection service over a link of the
// test's own: which actions it sends in which order, what it journals, and
// how it judges each answer.

#include <gtest/gtest.h>

#include "UPnPProvider/UPnPMapper.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"
#include "tests/UPnPProvider/ScriptedGateway.hpp"

namespace vantely {
namespace {

using testing::GatewayScript;
using testing::ScriptedGateway;
using JournaledRecords = std::shared_ptr<std::vector<UPnPMappingRecord>>;

// Drives UPnPMapper through mapping, renewal, deletion and checking while a ScriptedGateway plays
// the router. Each table row scripts the router's answers in the order the mapper must ask for
// them. A request that is out of order gets a 401 fault and leaves the script where it was, so
// finished() shows that the scripted exchanges took place in order. MapperBench supplies the
// mapper and blocks on its coroutines, with time taken from a virtual clock. Each gateway holds
// the router's port until its scope ends, so gateways must follow one another and not overlap.
constexpr const char* connectionService = "WANIPConnection:2";
// Ends in the same digits as ownMarker(). The two must agree, or entries built by ownedEntry()
// would no longer be recognised as the mapper's own.
const std::string ownDescription = "Vantely Link 0123456789abcdef";

UPnPMappingMarker ownMarker() { return UPnPMappingMarker::parse("0123456789abcdef").value(); }

// Takes a whole HTTP response, for answers that the SOAP helpers cannot express, such as an
// undecodable one.
testing::ScriptedAnswer reply(const std::string& action, std::string response) { return {action, std::move(response)}; }
testing::ScriptedAnswer succeeded(const std::string& action, const std::string& arguments = "") {
    return testing::succeeding(action, connectionService, arguments);
}
testing::ScriptedAnswer refusal(const std::string& action, int code) { return testing::failing(action, code); }
// The values go into the XML unescaped, so a description must not contain markup characters. The
// external port is not part of the answer; the port given here is the internal one.
testing::ScriptedAnswer entryReply(const std::string& client, std::uint16_t port, const std::string& description,
                                   std::uint32_t lease = 1800, bool enabled = true) {
    return succeeded("GetSpecificPortMappingEntry", "<NewInternalPort>" + std::to_string(port) +
                                                        "</NewInternalPort><NewInternalClient>" + client +
                                                        "</NewInternalClient><NewEnabled>" + (enabled ? "1" : "0") +
                                                        "</NewEnabled><NewPortMappingDescription>" + description +
                                                        "</NewPortMappingDescription><NewLeaseDuration>" +
                                                        std::to_string(lease) + "</NewLeaseDuration>");
}
// Matches the mapper on client address, internal port and description. It therefore also serves
// for a mapping on external port 50001, since the internal port stays 41000. A lease of 0 stands
// for a permanent entry.
testing::ScriptedAnswer ownedEntry(std::uint32_t lease = 1800, bool enabled = true) {
    return entryReply("10.77.0.20", 41000, ownDescription, lease, enabled);
}
// Fault 714 is how a router says that no such entry exists, so the mapper takes it as absence and
// not as a failed read.
testing::ScriptedAnswer noEntry() { return refusal("GetSpecificPortMappingEntry", 714); }
// The two reads that map() makes before its first add. They take places 0 and 1 in the gateway's
// records, so the first add is at place 2. Renewal and deletion do not make them.
GatewayScript connectedStatus() {
    return {succeeded("GetStatusInfo", "<NewConnectionStatus>Connected</NewConnectionStatus>"),
            succeeded("GetExternalIPAddress", "<NewExternalIPAddress>192.0.1.2</NewExternalIPAddress>")};
}
// The first script is taken by value, so extending it leaves the caller's copy alone.
GatewayScript joined(GatewayScript first, const GatewayScript& rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// Inherits the loop, link, router namespace and virtual clock, and turns each mapper coroutine
// into a blocking call. A mapper made here reads the bench's clock, so advancing that clock moves
// the times it reports.
struct MapperBench : testing::ChannelBench {
    // The policy holds the lease to request in seconds, then whether a permanent mapping is
    // acceptable.
    UPnPMapper mapper(UPnPMappingPolicy policy = {1800, false}) const {
        PinnedEndpoint control = pinned();
        UPnPServiceType type(UPnPServiceType::Kind::wanIPConnection, 2);
        IGDIdentity identity{"uuid:gateway", control.endpoint, type, link.interface().index};
        UPnPDevice root;
        // The line break is deliberate: the first test expects it to come out escaped in
        // product().
        root.manufacturer = "Acme\nRouters";
        UPnPGateway gateway{identity, DeviceDescription{control.endpoint, control.endpoint, root, std::nullopt, {}},
                            PinnedService{type, control}, std::nullopt,
                            IGDSelection{IGDCandidate{identity, true, std::nullopt, std::nullopt},
                                         IGDPreference::connectedPublic, std::nullopt}};
        return UPnPMapper(gateway, link, policy, std::chrono::seconds(5), virtualClock.clock());
    }
    UPnPMappingResult map(const UPnPMapper& mapper, const UPnPMappingRequest& request, JournaledRecords journaled,
                          bool journalFails = false) {
        // The coroutine reads its captures through the closure, which this local keeps alive until
        // awaitOn returns. The record vector is shared with the test, which inspects it
        // afterwards.
        UPnPMappingJournal journal = [journaled,
                                      journalFails](UPnPMappingRecord record) -> runtime::asio::awaitable<void> {
            journaled->push_back(record);
            // The record is stored before the check, so the first attempt passes and the second
            // throws while still being listed. This relies on the vector being empty when map()
            // starts.
            if (journalFails && journaled->size() > 1) throw UPnPJournalFailure({"disk full"});
            co_return;
        };
        return testing::awaitOn(loop.executor(), mapper.map(request, journal));
    }
    // Accepts each renewal without recording it, so journaling never decides the result in these
    // tests.
    UPnPRenewal renew(const UPnPMapper& mapper, const UPnPMapping& mapping) {
        UPnPRenewalJournal journal = []() -> runtime::asio::awaitable<void> { co_return; };
        return testing::awaitOn(loop.executor(), mapper.renew(mapping, journal));
    }
    UPnPDeletion remove(const UPnPMapper& mapper, const UPnPMappingRecord& record) {
        return testing::awaitOn(loop.executor(), mapper.remove(record));
    }
};

// The internal port stays 41000; the list gives the external ports to try, in order. By default
// the first candidate equals the internal port.
UPnPMappingRequest mappingRequest(std::vector<std::uint16_t> ports = {41000, 50001, 50002, 50003}) {
    return UPnPMappingRequest::make(TransportProtocol::tcp, 41000, std::move(ports), ownMarker()).value();
}

// One port per journaled attempt in order, so a retry on the same port appears twice.
std::vector<std::uint16_t> journaledPortsOf(const std::vector<UPnPMappingRecord>& records) {
    std::vector<std::uint16_t> ports;
    for (const auto& record : records) ports.push_back(record.externalPort);
    return ports;
}

TEST(UPnPMapper, MapsJournalsFirstAndVerifiesByReadingBack) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        MapperBench bench;
        auto mapper = bench.mapper();
        EXPECT_EQ(mapper.product().manufacturer, "Acme\\u{a}Routers");
        // The expected order is status, external address, add, then a read of the entry just
        // added. Success is reported only after that last read shows the entry as owned.
        ScriptedGateway gateway(bench.router, joined(connectedStatus(), {succeeded("AddPortMapping"), ownedEntry()}));
        auto journaled = std::make_shared<std::vector<UPnPMappingRecord>>();
        auto result = bench.map(mapper, mappingRequest(), journaled);
        ASSERT_EQ(result.kind, UPnPMappingResult::Kind::mapped);
        // The record written before the add must equal the one in the result, so a mapping can be
        // found again from the journal alone.
        EXPECT_EQ(result.mapping->record, journaled->at(0));
        EXPECT_EQ(result.mapping->record.mappingDescription(), ownDescription);
        EXPECT_EQ(result.mapping->grantedLease, 1800u);
        // Nothing advances the virtual clock during the call, so the two instants are exactly
        // equal.
        EXPECT_EQ(result.mapping->verifiedAt, bench.virtualClock.now());
        EXPECT_TRUE(result.mapping->externalAddress);
        // Body 2 is the add, after the two status reads. The description sent carries the marker
        // by which the entry is later recognised.
        EXPECT_NE(gateway.bodies().at(2).find("<NewPortMappingDescription>" + ownDescription), std::string::npos);
        EXPECT_TRUE(gateway.finished());
    });
}

// One scripted series of add faults and the attempts it should cause. The two journaled lists run
// in parallel, with one element per attempt: {50001, 50001} with {1800, 0} means the same port
// tried first with a lease, then as permanent.
struct FaultRow {
    const char* name;
    UPnPMappingPolicy policy;
    GatewayScript adds;
    UPnPMappingFailure::Kind failure;
    std::vector<std::uint16_t> journaledPorts;
    std::vector<std::uint32_t> journaledLeases;
};

TEST(UPnPMapper, ActsOnEachFaultOfTheAdd) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    auto add = [](int code) { return refusal("AddPortMapping", code); };
    // Faults 718 and 729 move on to the next candidate. Fault 724 leads to one retry with the
    // external port equal to the internal one, so 50001 becomes 41000. Fault 725 leads to one
    // retry on the same port with lease 0, and only if the policy allows permanent mappings. The
    // other codes end the attempt at once.
    std::vector<FaultRow> rows{
        {"four conflicts",
         {1800, false},
         {add(718), add(729), add(718), add(718)},
         UPnPMappingFailure::Kind::conflict,
         {41000, 50001, 50002, 50003},
         {1800, 1800, 1800, 1800}},
        {"same port, twice",
         {1800, false},
         {add(724), add(724)},
         UPnPMappingFailure::Kind::routerFault,
         {50001, 41000},
         {1800, 1800}},
        {"permanent only, twice",
         {1800, true},
         {add(725), add(725)},
         UPnPMappingFailure::Kind::onlyPermanentLeases,
         {50001, 50001},
         {1800, 0}},
        {"permanent only, not allowed",
         {1800, false},
         {add(725)},
         UPnPMappingFailure::Kind::onlyPermanentLeases,
         {50001},
         {1800}},
        {"not authorized", {1800, false}, {add(606)}, UPnPMappingFailure::Kind::permissionDenied, {50001}, {1800}},
        {"other fault", {1800, false}, {add(501)}, UPnPMappingFailure::Kind::routerFault, {50001}, {1800}},
    };
    testing::inScratchNetwork([&] {
        MapperBench bench;
        for (const auto& row : rows) {
            // Outside the conflict row the first candidate differs from the internal port, so the
            // switch to 41000 after fault 724 shows up in the journal. The spare 50002 must stay
            // untried, which shows that these faults do not walk down the list.
            auto ports = row.failure == UPnPMappingFailure::Kind::conflict
                             ? std::vector<std::uint16_t>{41000, 50001, 50002, 50003}
                             : std::vector<std::uint16_t>{50001, 50002};
            // Made anew for each row; its destructor frees the port at the end of the iteration.
            ScriptedGateway gateway(bench.router, joined(connectedStatus(), row.adds));
            auto journaled = std::make_shared<std::vector<UPnPMappingRecord>>();
            auto result = bench.map(bench.mapper(row.policy), mappingRequest(ports), journaled);
            EXPECT_EQ(result.kind, UPnPMappingResult::Kind::failed) << row.name;
            EXPECT_EQ(result.failure.kind, row.failure) << row.name;
            EXPECT_EQ(journaledPortsOf(*journaled), row.journaledPorts) << row.name;
            std::vector<std::uint32_t> leases;
            for (const auto& record : *journaled) leases.push_back(record.requestedLease);
            EXPECT_EQ(leases, row.journaledLeases) << row.name;
            if (row.failure == UPnPMappingFailure::Kind::conflict) {
                // A conflict failure names each port that was tried, in order.
                EXPECT_EQ(result.failure.ports, row.journaledPorts);
            }
            EXPECT_TRUE(gateway.finished()) << row.name;
            // Two status reads plus the adds, so six requests for the four conflicts. finished()
            // alone would miss extra requests, because the gateway records and answers those even
            // when its script is used up.
            EXPECT_EQ(gateway.actions().size(), 2 + row.adds.size()) << row.name << ": no read-back after a fault";
        }
    });
}

TEST(UPnPMapper, TriesTheNextCandidateAfterAConflictAndJournalsEachAttempt) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        MapperBench bench;
        {
            // Fault 718 rejects 41000, so the mapper journals 50001, adds it and reads it back.
            ScriptedGateway gateway(
                bench.router,
                joined(connectedStatus(), {refusal("AddPortMapping", 718), succeeded("AddPortMapping"), ownedEntry()}));
            auto journaled = std::make_shared<std::vector<UPnPMappingRecord>>();
            auto result = bench.map(bench.mapper(), mappingRequest(), journaled);
            ASSERT_EQ(result.kind, UPnPMappingResult::Kind::mapped);
            EXPECT_EQ(journaledPortsOf(*journaled), (std::vector<std::uint16_t>{41000, 50001}));
            EXPECT_EQ(result.mapping->record.externalPort, 50001);
        }
        // A single refused add is enough here: the second candidate's journal write fails, so its
        // add must never be sent.
        ScriptedGateway refusing(bench.router, joined(connectedStatus(), {refusal("AddPortMapping", 718)}));
        auto journaled = std::make_shared<std::vector<UPnPMappingRecord>>();
        auto unjournaled = bench.map(bench.mapper(), mappingRequest(), journaled, true);
        EXPECT_EQ(unjournaled.failure.kind, UPnPMappingFailure::Kind::notJournaled);
        EXPECT_EQ(unjournaled.failure.journal.reason, "disk full");
        // The three requests are the status, the external address and the first add.
        EXPECT_EQ(refusing.actions().size(), 3u) << "nothing sent after the failed journal";
    });
}

TEST(UPnPMapper, ReadsBackWhatTheAddLeftAndCleansUpUnacceptableGrants) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    // The answers in after follow the two status reads; result is the outcome that the read-back
    // should lead to.
    struct Row {
        const char* name;
        UPnPMappingPolicy policy;
        GatewayScript after;
        UPnPMappingResult::Kind result;
    };
    // A 200 answer whose body cannot be decoded leaves open whether the add took effect, so only
    // reading the entry back can settle it.
    auto unreadable = reply("AddPortMapping", testing::unreadableAnswer());
    // An unacceptable grant is read twice: once to verify the add, and once more to prove
    // ownership before deleting it. If the removal is refused the result is uncertain, as the
    // entry may still exist. An entry with another client and another description counts as taken,
    // but the mapper's own description on another client proves neither case and is also
    // uncertain.
    std::vector<Row> rows{
        {"disabled grant removed",
         {1800, false},
         {succeeded("AddPortMapping"), ownedEntry(1800, false), ownedEntry(1800, false), succeeded("DeletePortMapping"),
          noEntry()},
         UPnPMappingResult::Kind::failed},
        {"permanent grant kept when allowed",
         {1800, true},
         {succeeded("AddPortMapping"), ownedEntry(0)},
         UPnPMappingResult::Kind::mapped},
        {"permanent grant whose removal is refused",
         {1800, false},
         {succeeded("AddPortMapping"), ownedEntry(0), ownedEntry(0), refusal("DeletePortMapping", 606)},
         UPnPMappingResult::Kind::uncertain},
        {"accepted but absent",
         {1800, false},
         {succeeded("AddPortMapping"), noEntry()},
         UPnPMappingResult::Kind::failed},
        {"taken by another client",
         {1800, false},
         {succeeded("AddPortMapping"), entryReply("10.77.0.30", 41000, "other")},
         UPnPMappingResult::Kind::failed},
        {"unprovable",
         {1800, false},
         {succeeded("AddPortMapping"), entryReply("10.77.0.30", 41000, ownDescription)},
         UPnPMappingResult::Kind::uncertain},
        {"unanswered, then owned", {1800, false}, {unreadable, ownedEntry()}, UPnPMappingResult::Kind::mapped},
        {"unanswered, then absent", {1800, false}, {unreadable, noEntry()}, UPnPMappingResult::Kind::failed},
        {"unanswered, read-back fails",
         {1800, false},
         {unreadable, refusal("GetSpecificPortMappingEntry", 501)},
         UPnPMappingResult::Kind::uncertain},
    };
    testing::inScratchNetwork([&] {
        MapperBench bench;
        for (const auto& row : rows) {
            ScriptedGateway gateway(bench.router, joined(connectedStatus(), row.after));
            auto result = bench.map(bench.mapper(row.policy), mappingRequest(),
                                    std::make_shared<std::vector<UPnPMappingRecord>>());
            EXPECT_EQ(result.kind, row.result) << row.name;
            EXPECT_TRUE(gateway.finished()) << row.name;
            // An uncertain result must carry the record, since the caller needs it to check or
            // remove the entry later.
            if (result.kind == UPnPMappingResult::Kind::uncertain) {
                EXPECT_EQ(result.record->externalPort, 41000);
            }
        }
    });
}

TEST(UPnPMapper, RefusesToMapThroughADisconnectedOrUnreadableGateway) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        MapperBench bench;
        // Shared by both attempts and checked at the end, so neither may journal anything before
        // the connection is known to be up.
        auto journaled = std::make_shared<std::vector<UPnPMappingRecord>>();
        {
            // The status is compared with its exact case, so "connected" does not pass for
            // "Connected". The fault on the address read does not change the verdict, and the
            // failure carries the router's text unaltered.
            ScriptedGateway gateway(bench.router,
                                    {succeeded("GetStatusInfo", "<NewConnectionStatus>connected</NewConnectionStatus>"),
                                     refusal("GetExternalIPAddress", 501)});
            auto result = bench.map(bench.mapper(), mappingRequest(), journaled);
            EXPECT_EQ(result.failure.kind, UPnPMappingFailure::Kind::notConnected);
            EXPECT_EQ(result.failure.connectionStatus, "connected");
        }
        // A fault on the status read itself is reported apart from a disconnected status, with the
        // router's code kept.
        ScriptedGateway gateway(bench.router, {refusal("GetStatusInfo", 501)});
        auto result = bench.map(bench.mapper(), mappingRequest(), journaled);
        EXPECT_EQ(result.failure.kind, UPnPMappingFailure::Kind::statusUnavailable);
        EXPECT_EQ(result.failure.readFailure.fault.rawCode, 501);
        EXPECT_TRUE(journaled->empty());
    });
}

// Builds a mapping as if made at the given instant, without any exchange. Identity and client come
// from the mapper, so it accepts the record as belonging to its own gateway.
UPnPMapping mappingAt(const UPnPMapper& mapper, runtime::ContinuousInstant at) {
    UPnPMappingRecord record{mapper.identity(), 41000, TransportProtocol::tcp, mapper.internalClient(), 41000,
                             ownMarker(),       1800};
    return UPnPMapping{record, 1800, at, std::nullopt};
}

TEST(UPnPMapper, RenewsOnlyWhatItOwnsOrFindsFree) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    // For renewed rows the failure is left at its default and not compared with the result.
    struct Row {
        const char* name;
        GatewayScript script;
        UPnPRenewal::Kind result;
        UPnPMappingFailure::Kind failure;
    };
    // Renewal reads the entry first and adds again only if it is owned or absent. A conflict on
    // the add causes a second read: still owned means deferred, absent means lost. The other add
    // faults are judged by the first read alone, so 725 on an owned entry defers while 724 on an
    // absent one loses the mapping.
    std::vector<Row> rows{
        {"owned, re-added", {ownedEntry(), succeeded("AddPortMapping"), ownedEntry()}, UPnPRenewal::Kind::renewed, {}},
        {"absent, re-added", {noEntry(), succeeded("AddPortMapping"), ownedEntry()}, UPnPRenewal::Kind::renewed, {}},
        {"taken", {entryReply("10.77.0.30", 41000, "other")}, UPnPRenewal::Kind::lost, UPnPMappingFailure::Kind::taken},
        {"absent, then a conflict on an empty port",
         {noEntry(), refusal("AddPortMapping", 718), noEntry()},
         UPnPRenewal::Kind::lost,
         UPnPMappingFailure::Kind::conflict},
        {"owned, then a conflict",
         {ownedEntry(), refusal("AddPortMapping", 718), ownedEntry()},
         UPnPRenewal::Kind::deferred,
         UPnPMappingFailure::Kind::routerFault},
        {"owned, permanent only",
         {ownedEntry(), refusal("AddPortMapping", 725)},
         UPnPRenewal::Kind::deferred,
         UPnPMappingFailure::Kind::onlyPermanentLeases},
        {"absent, same port required",
         {noEntry(), refusal("AddPortMapping", 724)},
         UPnPRenewal::Kind::lost,
         UPnPMappingFailure::Kind::routerFault},
        {"read-back fails",
         {refusal("GetSpecificPortMappingEntry", 501)},
         UPnPRenewal::Kind::deferred,
         UPnPMappingFailure::Kind::checkFailed},
    };
    testing::inScratchNetwork([&] {
        MapperBench bench;
        auto mapper = bench.mapper();
        auto mapping = mappingAt(mapper, bench.virtualClock.now());
        // Advanced once, before the loop, so each row renews at the same instant, 900 seconds into
        // the 1800-second lease.
        bench.virtualClock.advance(std::chrono::seconds(900));
        for (const auto& row : rows) {
            ScriptedGateway gateway(bench.router, row.script);
            auto renewal = bench.renew(mapper, mapping);
            EXPECT_EQ(renewal.kind, row.result) << row.name;
            EXPECT_TRUE(gateway.finished()) << row.name;
            if (renewal.kind == UPnPRenewal::Kind::renewed) {
                // A renewal takes its time from the new read-back, so verifiedAt moves on by the
                // 900 seconds while the record stays the same.
                EXPECT_EQ(renewal.mapping->verifiedAt, mapping.verifiedAt + std::chrono::seconds(900)) << row.name;
                EXPECT_EQ(renewal.mapping->record, mapping.record) << row.name;
            } else {
                EXPECT_EQ(renewal.failure.kind, row.failure) << row.name;
            }
            if (row.failure == UPnPMappingFailure::Kind::conflict) {
                // Renewal keeps to the mapping's own port and tries no other candidate.
                EXPECT_EQ(renewal.failure.ports, std::vector<std::uint16_t>{41000});
            }
        }
    });
}

TEST(UPnPMapper, DeletesOnlyAnEntryReadBackAsOwnedAndChecksTheResult) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    struct Row {
        const char* name;
        GatewayScript script;
        UPnPDeletion::Kind result;
    };
    auto unreadable = reply("DeletePortMapping", testing::unreadableAnswer());
    // Deletion reads the entry, deletes it only if owned, then reads again. When that last read
    // fails, the delete's own answer decides: an acknowledged delete counts as deleted, an
    // undecodable answer as uncertain. Fault 714 on the delete already proves absence, so no
    // second read follows. An entry for this client under another description can be neither
    // claimed nor ruled out, hence unprovable.
    std::vector<Row> rows{
        {"deleted", {ownedEntry(), succeeded("DeletePortMapping"), noEntry()}, UPnPDeletion::Kind::deleted},
        {"foreign, never sent", {entryReply("10.77.0.30", 41000, "other")}, UPnPDeletion::Kind::notOwned},
        {"already absent", {noEntry()}, UPnPDeletion::Kind::alreadyAbsent},
        {"kept by the router",
         {ownedEntry(), succeeded("DeletePortMapping"), ownedEntry()},
         UPnPDeletion::Kind::notDeleted},
        {"gone by the delete's fault",
         {ownedEntry(), refusal("DeletePortMapping", 714)},
         UPnPDeletion::Kind::alreadyAbsent},
        {"unanswered, read-back fails",
         {ownedEntry(), unreadable, refusal("GetSpecificPortMappingEntry", 501)},
         UPnPDeletion::Kind::uncertain},
        {"answered, read-back fails",
         {ownedEntry(), succeeded("DeletePortMapping"), refusal("GetSpecificPortMappingEntry", 501)},
         UPnPDeletion::Kind::deleted},
        {"unprovable for this client",
         {ownedEntry(), succeeded("DeletePortMapping"), entryReply("10.77.0.20", 41000, "other")},
         UPnPDeletion::Kind::unprovable},
    };
    testing::inScratchNetwork([&] {
        MapperBench bench;
        auto mapper = bench.mapper();
        // Removal works from the record alone; the mapping's instant and granted lease play no
        // part.
        auto record = mappingAt(mapper, bench.virtualClock.now()).record;
        for (const auto& row : rows) {
            ScriptedGateway gateway(bench.router, row.script);
            EXPECT_EQ(bench.remove(mapper, record).kind, row.result) << row.name;
            EXPECT_TRUE(gateway.finished()) << row.name;
            // Catches requests beyond the script, above all a delete sent for an entry that
            // another client owns.
            EXPECT_EQ(gateway.actions().size(), row.script.size()) << row.name;
        }
    });
}

TEST(UPnPMapper, AnswersRecordsOfAnotherGatewayWithoutAnExchange) {
    SKIP_WITHOUT_SCRATCH_NETWORK();
    testing::inScratchNetwork([] {
        MapperBench bench;
        auto mapper = bench.mapper();
        // The script is empty but the gateway still listens and records, so a request sent by
        // mistake would show up in actions().
        ScriptedGateway gateway(bench.router, {});
        auto mapping = mappingAt(mapper, bench.virtualClock.now());
        // Each copy differs from a valid mapping in one field, so either the gateway's identity or
        // the internal client is enough on its own to refuse it.
        auto otherGateway = mapping;
        otherGateway.record.router.udn = "uuid:other";
        auto otherClient = mapping;
        otherClient.record.internalClient = testing::address("10.77.0.21");
        EXPECT_EQ(bench.renew(mapper, otherGateway).failure.kind, UPnPMappingFailure::Kind::wrongRouter);
        EXPECT_EQ(bench.renew(mapper, otherClient).failure.kind, UPnPMappingFailure::Kind::wrongRouter);
        EXPECT_EQ(bench.remove(mapper, otherGateway.record).kind, UPnPDeletion::Kind::wrongRouter);
        // A check reports the mismatch as a read failure, whereas renewal and removal have results
        // of their own for it.
        auto check = testing::awaitOn(bench.loop.executor(), mapper.check(otherGateway.record));
        EXPECT_EQ(check.failure.kind, UPnPReadFailure::Kind::wrongRouter);
        // All four calls were answered from the record alone.
        EXPECT_TRUE(gateway.actions().empty());
    });
}

}  // namespace
}  // namespace vantely
