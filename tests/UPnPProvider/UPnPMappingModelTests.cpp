/*
 * Checks the plain values behind a router port mapping: the marker that tags it, the request with
 * its candidate ports, the record that recognises its own entry, the lease times and the reported
 * outcomes. A marker goes into both the request and the record, and the record turns it into the
 * description that ownership is judged by. Nothing is sent to a router: the inputs are built here,
 * and the random draws whose results are compared exactly come from a fixed sequence. The lease
 * tests count from a given instant, so they don't depend on a running clock.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "UPnPProvider/UPnPMapping.hpp"
#include "UPnPProvider/UPnPMappingOutcomes.hpp"
#include "UPnPProvider/UPnPMappingRequest.hpp"
#include "tests/UPnPProvider/LinkFixture.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;
using CheckKind = UPnPEntryCheck::Kind;

UPnPMappingMarker marker(const char* text = "0123456789abcdef") { return UPnPMappingMarker::parse(text).value(); }

/// A generator that yields `values` in turn.
RandomNumbers sequence(std::vector<std::uint64_t> values) {
    // The position lives behind a shared pointer, so copies of the generator continue one sequence
    // instead of each starting again. The index wraps at the end of the list, which must therefore
    // not be empty.
    auto next = std::make_shared<std::size_t>(0);
    return [values, next] { return values[(*next)++ % values.size()]; };
}

TEST(UPnPMappingMarker, AcceptsOnlyDigitsAndLowerCaseLettersAndNeverShowsItself) {
    EXPECT_TRUE(UPnPMappingMarker::parse("abcdefgh"));
    EXPECT_TRUE(UPnPMappingMarker::parse(std::string(32, '7')));
    // Lengths 7 and 33 lie just outside the accepted 8 to 32. The last text has eight characters,
    // so it is the accented letter that rules it out, not its length.
    for (std::string refused : {std::string("abcdefg"), std::string(33, 'a'), std::string("abcdefgH"), std::string("abcd-efgh"),
                                std::string("abcd efgh"), std::string("abcdefg\u00e9")})
        EXPECT_FALSE(UPnPMappingMarker::parse(refused)) << refused;

    // A drawn number becomes sixteen hexadecimal digits, padded with zeros on the left, so even a
    // small draw meets the minimum length.
    EXPECT_EQ(UPnPMappingMarker::random(sequence({0xabc})).value(), "0000000000000abc");
    EXPECT_EQ(UPnPMappingMarker::random().value().size(), 16u);
    std::ostringstream printed;
    printed << marker();
    EXPECT_EQ(printed.str(), "marker(redacted)");
    EXPECT_EQ(marker().description(), "marker(redacted)");
}

TEST(UPnPMappingRequest, KeepsFourCandidatesAndRefusesRepeatsAndZeros) {
    // Only the first four candidates count: the second 5900 and the 0 come after them and do no
    // harm. The next request has its repeat in third place and is refused.
    auto request = UPnPMappingRequest::make(TransportProtocol::tcp, 5900, {5900, 50001, 50002, 50003, 5900, 0}, marker());
    ASSERT_TRUE(request);
    EXPECT_EQ(request->externalPorts(), (std::vector<std::uint16_t>{5900, 50001, 50002, 50003}));
    EXPECT_FALSE(UPnPMappingRequest::make(TransportProtocol::tcp, 5900, {5900, 50001, 5900}, marker()));
    EXPECT_FALSE(UPnPMappingRequest::make(TransportProtocol::tcp, 5900, {}, marker()));
    EXPECT_FALSE(UPnPMappingRequest::make(TransportProtocol::tcp, 5900, {0}, marker()));
    EXPECT_FALSE(UPnPMappingRequest::make(TransportProtocol::tcp, 0, {5900}, marker()));
}

TEST(UPnPMappingRequest, DrawsThreeDistinctDynamicPortsAfterThePreferredOne) {
    // 0 and 16384 both draw 49152; 50000 - 49152 = 848 draws 50000, the preferred port.
    auto numbers = sequence({0, 16384, 848, 1, 2});
    // The dynamic range 49152 to 65535 holds 16384 ports, which is why 16384 wraps round to the
    // first. Both duplicates are skipped and drawn again, so the numbers 1 and 2 supply 49153 and
    // 49154.
    auto drawn = UPnPMappingRequest::drawn(TransportProtocol::udp, 5900, 50000, marker(), numbers);
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->externalPorts(), (std::vector<std::uint16_t>{50000, 49152, 49153, 49154}));

    // Without a preferred port the internal port leads the list. A preferred port of 0 is not the
    // same as none and is refused below.
    auto internal = UPnPMappingRequest::drawn(TransportProtocol::tcp, 5900, std::nullopt, marker(), systemRandomNumbers());
    ASSERT_TRUE(internal);
    EXPECT_EQ(internal->externalPorts().front(), 5900);
    for (std::size_t index = 1; index < 4; ++index) EXPECT_GE(internal->externalPorts()[index], 49152);
    EXPECT_FALSE(UPnPMappingRequest::drawn(TransportProtocol::tcp, 5900, 0, marker(), systemRandomNumbers()));
    EXPECT_FALSE(UPnPMappingRequest::drawn(TransportProtocol::tcp, 0, 5900, marker(), systemRandomNumbers()));
}

UPnPMappingRecord record() {
    IGDIdentity router{"uuid:gw", *HTTPEndpoint::absolute("http://192.168.1.1:5000/ctl/IPConn"),
                       UPnPServiceType(UPnPServiceType::Kind::wanIPConnection, 2), 3};
    return UPnPMappingRecord{router, 41000, TransportProtocol::tcp, testing::address("192.168.1.20"), 5900, marker(), 1800};
}

TEST(UPnPMappingRecord, OwnsOnlyEntriesWithItsClientPortAndDescription) {
    EXPECT_EQ(record().mappingDescription(), "Vantely Link 0123456789abcdef");
    struct Case {
        const char* label;
        std::string client;
        std::uint16_t port;
        std::string description;
        CheckKind expected;
    } cases[] = {
        {"exact", "192.168.1.20", 5900, "Vantely Link 0123456789abcdef", CheckKind::owned},
        {"blanks around", "192.168.1.20", 5900, " Vantely Link 0123456789abcdef\r\n", CheckKind::owned},
        {"other case", "192.168.1.20", 5900, "VANTELY LINK 0123456789ABCDEF", CheckKind::unprovable},
        {"another port", "192.168.1.20", 5901, "Vantely Link 0123456789abcdef", CheckKind::unprovable},
        {"client not an address", "host", 5900, "Vantely Link 0123456789abcdef", CheckKind::unprovable},
        {"another program", "192.168.1.21", 22, "ssh", CheckKind::foreign},
    };
    // Client, port and description must all agree for an entry to be owned. Blanks around the
    // description are ignored but letter case is not, and an entry that agrees only in part is
    // unprovable rather than foreign.
    for (const auto& c : cases) {
        UPnPActions::PortMappingEntry entry{c.port, c.client, true, c.description, 1800};
        auto check = record().check(entry);
        EXPECT_EQ(check.kind, c.expected) << c.label;
        EXPECT_EQ(check.entry, entry) << c.label;
    }
}

TEST(UPnPMapping, RenewsAtHalfTheLeaseButNeverAtOrAfterItsEnd) {
    runtime::ContinuousInstant verified{100s};
    struct Case {
        std::uint32_t lease;
        std::chrono::milliseconds due;
    } cases[] = {{3600, 1800s}, {60, 30s}, {40, 30s}, {35, 30s}, {31, 26s}, {30, 25s}, {20, 15s}, {11, 6s}, {9, 4500ms}};
    // The due time is the larger of half the lease and the smaller of 30 s and the lease less 5 s.
    // A lease of 40 s has half 20 s, raised to 30 s; 31 s gives 26 s; for 9 s, half (4.5 s)
    // exceeds 4 s and wins.
    for (const auto& c : cases) {
        UPnPMapping mapping{record(), c.lease, verified, std::nullopt};
        EXPECT_EQ(mapping.renewalDue(), verified + c.due) << c.lease;
        EXPECT_EQ(mapping.expiresBy(), verified + std::chrono::seconds(c.lease)) << c.lease;
        EXPECT_LT(*mapping.renewalDue(), *mapping.expiresBy()) << c.lease;
    }
    // A lease of 0 means a permanent mapping, which has neither a renewal time nor an end.
    UPnPMapping permanent{record(), 0, verified, std::nullopt};
    EXPECT_FALSE(permanent.renewalDue());
    EXPECT_FALSE(permanent.expiresBy());
}

TEST(UPnPMapping, AnAbsentExternalAddressIsHiddenByTheRouter) {
    UPnPMapping mapping{record(), 1800, runtime::ContinuousInstant{}, std::nullopt};
    EXPECT_EQ(mapping.upstream(), UpstreamTranslation::hiddenByRouter);
    mapping.externalAddress = ExternalAddressReport::fromText("8.8.8.8");
    EXPECT_EQ(mapping.upstream(), std::nullopt);
    UPnPRouterStatus status{{"Connected", std::nullopt, std::nullopt}, ExternalAddressReport::fromText("100.64.0.9")};
    EXPECT_EQ(status.upstream(), UpstreamTranslation::carrierGradeNAT);
}

TEST(UPnPMappingOutcomes, CasesKeepTheirOrderAndNames) {
    // The count is fixed here, so adding or removing a failure kind has to change this number too.
    EXPECT_EQ(enumCaseNames(UPnPMappingFailure::Kind{}).size(), 15u);
    EXPECT_EQ(caseName(UPnPMappingFailure::Kind::onlyPermanentLeases), "onlyPermanentLeases");
    EXPECT_EQ(caseName(UPnPDeletion::Kind::notOwned), "notOwned");
    EXPECT_EQ(caseName(UPnPDeletionFailure::Kind::keptByRouter), "keptByRouter");
    EXPECT_EQ(caseName(UPnPRenewal::Kind::deferred), "deferred");
    UPnPMappingFailure conflict{UPnPMappingFailure::Kind::conflict, {}, {}, {}, {41000, 49152}, {}, {}, {}, {}};
    auto reordered = conflict;
    reordered.ports = {49152, 41000};
    EXPECT_NE(conflict, reordered) << "the ports keep the order they were tried in";
}

}  // namespace
}  // namespace vantely
