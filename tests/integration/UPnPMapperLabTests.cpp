// The port mapper and the pinhole controller from a LAN host (ua) of the
// lab's router (miniupnpd in gw): mappings that carry traffic from outside,
// show the marked description in the router's table, survive a router reboot
// by renewal and go with delete; another host's entry is never touched; a
// refusing or stopped router fails cleanly; the router's firewall service,
// reached over IPv4, reports its state but refuses pinholes.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "UPnPProvider/UPnPMapper.hpp"
#include "UPnPProvider/UPnPPinholeController.hpp"
#include "tests/integration/UPnPLabLink.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::NetLab;
using testing::runProcess;

// These tests drive the mapper and the pinhole controller from ua's namespace and compare what
// they report with what the router itself lists. Each test builds a LabMapper, which discovers the
// gateway once and then runs every coroutine to its end on its own loop, so the test reads results
// and journal records only after the call has finished. The lab is built once for the suite and
// its router is shared, so each test relies on the previous teardown for an empty table.
const std::string labRootDescription = "http://192.168.77.1:2189/rootDesc.xml";

/// The router's mapping table as upnpc lists it from `role`.
std::string listedMappings(const std::string& prefix, const std::string& role) {
    // With -u upnpc reads the router's description at that URL and does not search for a router
    // first.
    return runProcess(NetLab::inside(prefix, role, {"upnpc", "-u", labRootDescription, "-l"})).output;
}

/// A mapper for the gateway discovery finds from ua, with a journal that keeps its records.
struct LabMapper {
    // Declared first and so destroyed last, after the mapper and the controller, whose link is
    // made from it.
    testing::PeerThread loop;
    // Stays empty when discovery finds no gateway. The methods below dereference it unchecked, so
    // a test asserts it before calling them.
    std::optional<UPnPMapper> mapper;
    // Collects over all calls of map, so at(0) is the first candidate of the first call. Shared,
    // because the journal holds its own reference.
    std::shared_ptr<std::vector<UPnPMappingRecord>> journaled = std::make_shared<std::vector<UPnPMappingRecord>>();

    std::optional<UPnPPinholeController> pinholes;

    LabMapper() {
        auto link = testing::uaLink(loop);
        auto clock = runtime::Clock::continuous();
        auto report = testing::awaitOn(loop.executor(), IGDDiscovery(link, clock).run());
        // A constructor cannot use gtest's fatal assertions, so a missing gateway shows only as
        // two empty optionals.
        if (!report.gateway) return;
        mapper.emplace(*report.gateway, link, UPnPMappingPolicy{1800, false}, std::chrono::seconds(5), clock);
        pinholes = UPnPPinholeController::make(*report.gateway, link, std::chrono::seconds(5), clock);
    }
    UPnPMappingResult map(std::uint16_t port) {
        // Every call draws a fresh random marker, by which its entry can be told from others in
        // the router's table.
        auto request = UPnPMappingRequest::drawn(TransportProtocol::tcp, port, std::nullopt,
                                                 UPnPMappingMarker::random(), systemRandomNumbers())
                           .value();
        // The coroutine reaches `records` through the lambda object, so the journal must outlive
        // the call. It does: awaitOn blocks until map has finished.
        UPnPMappingJournal journal = [records = journaled](UPnPMappingRecord record) -> runtime::asio::awaitable<void> {
            records->push_back(std::move(record));
            co_return;
        };
        return testing::awaitOn(loop.executor(), mapper->map(request, journal));
    }
    UPnPRenewal renew(const UPnPMapping& mapping) {
        // Renewals leave no record, so the size of `journaled` counts only the candidates map
        // tried.
        UPnPRenewalJournal journal = []() -> runtime::asio::awaitable<void> { co_return; };
        return testing::awaitOn(loop.executor(), mapper->renew(mapping, journal));
    }
    // Takes a record instead of a mapping, so that a test can also try to delete a candidate that
    // never became a mapping.
    UPnPDeletion remove(const UPnPMappingRecord& record) {
        return testing::awaitOn(loop.executor(), mapper->remove(record));
    }
};

/// A TCP listener of ua on every address at `port`.
class LabListener {
public:
    // The socket belongs to the namespace it is created in, so construct the listener inside
    // inNamespace("ua").
    explicit LabListener(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        // Zeroing leaves sin_addr at INADDR_ANY, which is what makes the listener cover every
        // address.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        int on = 1;
        ::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        ::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(socket_, 4);
    }
    ~LabListener() { ::close(socket_); }
    // A copy would close the same descriptor a second time.
    LabListener(const LabListener&) = delete;
    LabListener& operator=(const LabListener&) = delete;

    /// Whether a connection arrives; the bound only keeps a broken lab from hanging the test.
    bool accepted() {
        pollfd ready{socket_, POLLIN, 0};
        // Poll gives 0 after 20 seconds without a connection and -1 on an error; both count as not
        // accepted.
        if (::poll(&ready, 1, 20000) != 1) return false;
        int connection = ::accept4(socket_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0) ::close(connection);
        return connection >= 0;
    }

private:
    int socket_;
};

class UPnPMapperLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() { build({"internet", "upnp"}); }
    /// Every test leaves the router as the suite built it, with an empty table.
    void TearDown() override {
        // A test may leave the router stopped or in reserved-wan mode, so the mode is named again;
        // --reboot is what empties the table. Without a lab there is no router to restart.
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }
};

TEST_F(UPnPMapperLab, MapsRenewsAndDeletesItsOwnEntry) {
    SKIP_WITHOUT_LAB();
    std::string prefix = prefix_;
    inNamespace("ua", [&] {
        LabMapper lab;
        // A failed ASSERT in here returns from the lambda only, not from the test body.
        ASSERT_TRUE(lab.mapper);
        LabListener listener(41000);
        auto result = lab.map(41000);
        ASSERT_EQ(result.kind, UPnPMappingResult::Kind::mapped) << caseName(result.failure.kind);
        // The table is empty, so the first candidate, port 41000, is taken and a single record is
        // written.
        ASSERT_EQ(lab.journaled->size(), 1u);
        auto mapping = *result.mapping;
        EXPECT_EQ(mapping.record, lab.journaled->at(0));
        EXPECT_EQ(mapping.record.externalPort, 41000);
        EXPECT_EQ(mapping.externalAddress, ExternalAddressReport::fromText(NetLab::upnpRouterWANAddress));
        auto check = testing::awaitOn(lab.loop.executor(), lab.mapper->check(mapping.record));
        EXPECT_EQ(check.kind, UPnPEntryCheck::Kind::owned);

        // Bash exits with 0 only if its connect succeeded. It is gone before accepted() runs, but
        // the kernel has completed the handshake and keeps the connection in the listen queue.
        EXPECT_EQ(
            runProcess(NetLab::inside(prefix, "stun",
                                      {"bash", "-c", "exec 3<>/dev/tcp/" + NetLab::upnpRouterWANAddress + "/41000"}))
                .exitCode,
            0);
        EXPECT_TRUE(listener.accepted()) << "a connection from outside reaches ua through the mapping";
        auto listed = listedMappings(prefix, "ua");
        EXPECT_NE(listed.find("Vantely Link " + mapping.record.marker.value()), std::string::npos) << listed;

        auto renewal = lab.renew(mapping);
        ASSERT_EQ(renewal.kind, UPnPRenewal::Kind::renewed);
        EXPECT_GT(renewal.mapping->verifiedAt, mapping.verifiedAt);

        // The reboot drops the entry, so the next renewal has nothing to extend and must add it
        // again.
        ASSERT_TRUE(NetLab::upnp(prefix, {"restart", "--reboot"}));
        auto afterReboot = lab.renew(*renewal.mapping);
        ASSERT_EQ(afterReboot.kind, UPnPRenewal::Kind::renewed) << "the lost entry is added again";
        EXPECT_NE(listedMappings(prefix, "ua").find("Vantely Link "), std::string::npos);

        // The record from the first map must still identify the entry after a renewal and a
        // re-adding.
        EXPECT_EQ(lab.remove(mapping.record).kind, UPnPDeletion::Kind::deleted);
        EXPECT_EQ(listedMappings(prefix, "ua").find("Vantely Link "), std::string::npos);
    });
}

TEST_F(UPnPMapperLab, TakesTheNextCandidateAndNeverTouchesAnotherHostsEntry) {
    SKIP_WITHOUT_LAB();
    std::string prefix = prefix_;
    // ub takes external port 42000 first, so ua's preferred candidate collides.
    ASSERT_EQ(runProcess(NetLab::inside(prefix, "ub",
                                        {"upnpc", "-u", labRootDescription, "-a", NetLab::upnpAddressOfB, "42000",
                                         "42000", "TCP"}))
                  .exitCode,
              0);
    inNamespace("ua", [&] {
        LabMapper lab;
        ASSERT_TRUE(lab.mapper);
        auto result = lab.map(42000);
        ASSERT_EQ(result.kind, UPnPMappingResult::Kind::mapped) << caseName(result.failure.kind);
        // A candidate is journaled even if it is then lost: at(0) holds the port 42000 that ub
        // has, at(1) the one that was mapped.
        ASSERT_EQ(lab.journaled->size(), 2u);
        EXPECT_EQ(lab.journaled->at(0).externalPort, 42000);
        EXPECT_EQ(result.mapping->record, lab.journaled->at(1));

        // The record names ub's port but not ub's entry, so remove must report the entry it found
        // and leave it alone.
        auto ubsEntry = lab.remove(lab.journaled->at(0));
        EXPECT_EQ(ubsEntry.kind, UPnPDeletion::Kind::notOwned);
        EXPECT_EQ(ubsEntry.entry.internalClient, NetLab::upnpAddressOfB);
        EXPECT_NE(listedMappings(prefix, "ua").find(NetLab::upnpAddressOfB + ":42000"), std::string::npos)
            << "ub's entry stays";
        EXPECT_EQ(lab.remove(result.mapping->record).kind, UPnPDeletion::Kind::deleted);
    });
}

TEST_F(UPnPMapperLab, FailsCleanlyOnARefusingOrStoppedRouter) {
    SKIP_WITHOUT_LAB();
    std::string prefix = prefix_;
    inNamespace("ua", [&] {
        LabMapper lab;
        ASSERT_TRUE(lab.mapper);
        // Changed only after LabMapper has run discovery, so the refusal meets map and not the
        // search for the gateway.
        ASSERT_TRUE(NetLab::upnp(prefix, {"restart", "reserved-wan"}));
        auto refused = lab.map(43000);
        EXPECT_EQ(refused.failure.kind, UPnPMappingFailure::Kind::routerFault);
        EXPECT_EQ(refused.failure.fault.rawCode, 501);

        ASSERT_TRUE(NetLab::upnp(prefix, {"stop"}));
        auto stopped = lab.map(43000);
        EXPECT_EQ(stopped.failure.kind, UPnPMappingFailure::Kind::statusUnavailable);
        // The refused attempt left this record. With the router stopped its owner cannot be
        // checked, so remove must report a failed check and not a deletion.
        auto unchecked = lab.remove(lab.journaled->at(0));
        EXPECT_EQ(unchecked.kind, UPnPDeletion::Kind::notDeleted);
        EXPECT_EQ(unchecked.failure.kind, UPnPDeletionFailure::Kind::checkFailed);
    });
}

TEST_F(UPnPMapperLab, ReadsTheFirewallButIsRefusedAPinholeOverIPv4) {
    SKIP_WITHOUT_LAB();
    inNamespace("ua", [&] {
        LabMapper lab;
        ASSERT_TRUE(lab.pinholes);
        auto status = testing::awaitOn(lab.loop.executor(), lab.pinholes->firewallStatus());
        EXPECT_TRUE(status.firewallEnabled);
        EXPECT_TRUE(status.inboundPinholeAllowed);

        auto journaled = std::make_shared<int>(0);
        UPnPPinholeJournal journal = [journaled](UPnPPinholeRequest) -> runtime::asio::awaitable<void> {
            ++*journaled;
            co_return;
        };
        UPnPPinholeRequest request{testing::labAddress(NetLab::upnpIPv6AddressOfA), 41000, TransportProtocol::tcp,
                                   3600};
        // The router answers GetOutboundPinholeTimeout with 501, and AddPinhole over IPv4 with 606.
        auto result = testing::awaitOn(lab.loop.executor(), lab.pinholes->open(request, journal));
        ASSERT_EQ(result.kind, UPnPPinholeResult::Kind::failed);
        EXPECT_EQ(result.failure.kind, UPnPPinholeFailure::Kind::permissionDenied);
        // The fault is AddPinhole's 606, not the earlier 501: a router that cannot tell the
        // timeout does not end the attempt.
        EXPECT_EQ(result.failure.fault.rawCode, 606);
        // The request is journaled once although the router refused it.
        EXPECT_EQ(*journaled, 1);
    });
}

}  // namespace
}  // namespace vantely
