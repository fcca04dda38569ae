// The local-network routes between hosts of the lab's lan segment. Each end
// is its own process (lan_route_peer) inside its namespace, so its sockets
// and its DNS-SD daemon are that namespace's; the test hands out the keys,
// ids and the signed invitation, and compares the lines the ends print.

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/RoutePeer.hpp"

namespace vantely {
namespace {

using testing::keyHex;
using testing::publicHex;
using testing::RoutePeer;

// Runs both ends of a local-network route as separate processes in the lab's namespaces and judges
// them by the lines they print. GuestShare and PairedRun each start their host on construction and
// keep the identities its peers must match, so a test awaits the host's "ready" line, then starts
// a guest or dial from the same object. A connection counts as proven when both ends print the
// same binding, and the refusal tests also check what the host did not print.
class LANRoutesLab : public testing::NetLabSuite {
protected:
    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        // Runs once for the suite, so the tests share these namespaces while each starts its own
        // peers.
        build({"lan"});
    }

    /// A temporary host on lan-a sharing a fresh invitation.
    struct GuestShare {
        testing::TestInvitation share;
        testing::TemporaryDirectory files;
        // Needs `files` declared above it, since members initialise in declaration order.
        std::string invitationFile = files.file("invitation.json");
        // Declared last so that it is destroyed first, while the directory holding the invitation
        // file still exists.
        std::unique_ptr<RoutePeer> host;

        GuestShare() {
            files.write("invitation.json", coding::encode(share.signedInvitation).dump());
            host = std::make_unique<RoutePeer>(
                prefix_, "lan-a", "temporary-host",
                std::vector<std::string>{"invitation=" + invitationFile, "key=" + keyHex(share.host.key)});
        }
        // Each call makes a new key and id, so several guests can use one invitation at once.
        // `extra` goes after the usual arguments, as with "hello=otherKey".
        std::unique_ptr<RoutePeer> guest(const std::string& role, const std::vector<std::string>& extra = {}) const {
            auto key = crypto::P256PrivateKey::generate();
            std::vector<std::string> arguments{"invitation=" + invitationFile, "key=" + keyHex(key),
                                               "id=" + UUID::random().uppercaseText()};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            return std::make_unique<RoutePeer>(prefix_, role, "temporary-guest", arguments);
        }
    };

    /// A paired host in `role` and a controller's high-performance dial from lan-a.
    struct PairedRun {
        crypto::P256PrivateKey hostKey = crypto::P256PrivateKey::generate();
        crypto::P256PrivateKey controllerKey = crypto::P256PrivateKey::generate();
        UUID hostID = UUID::random();
        UUID groupID = UUID::random();
        UUID controllerID = UUID::random();
        std::unique_ptr<RoutePeer> host;

        // The host gets its own private key but only the public half of the controller's; `dial`
        // mirrors this, so each end can check the other without holding its secret.
        explicit PairedRun(const std::string& role) {
            host = std::make_unique<RoutePeer>(
                prefix_, role, "paired-host",
                std::vector<std::string>{"key=" + keyHex(hostKey), "id=" + hostID.uppercaseText(),
                                         "group=" + groupID.uppercaseText(), "controller=" + controllerID.uppercaseText(),
                                         "controllerKey=" + publicHex(controllerKey)});
        }
        std::unique_ptr<RoutePeer> dial(const std::vector<std::string>& extra = {}) const {
            std::vector<std::string> arguments{"key=" + keyHex(controllerKey), "id=" + controllerID.uppercaseText(),
                                               "group=" + groupID.uppercaseText(), "host=" + hostID.uppercaseText(),
                                               "hostKey=" + publicHex(hostKey)};
            arguments.insert(arguments.end(), extra.begin(), extra.end());
            return std::make_unique<RoutePeer>(prefix_, "lan-a", "paired-dial", arguments);
        }
    };
};

TEST_F(LANRoutesLab, AGuestFindsItsHostByInvitationAndBothEndsShareTheBinding) {
    // Comes before the share, whose constructor already starts a process in the lab.
    SKIP_WITHOUT_LAB();
    GuestShare share;
    ASSERT_EQ(share.host->await("ready"), "");
    auto guest = share.guest("lan-b");
    auto binding = guest->await("binding");
    // The length check keeps two equally empty answers from passing as a matching binding below.
    EXPECT_EQ(binding.size(), 64u) << binding;
    EXPECT_EQ(share.host->await("binding"), binding);
    EXPECT_TRUE(guest->echoes("hello over the lan"));
    EXPECT_EQ(guest->finish(), 0);
}

TEST_F(LANRoutesLab, AHelloThatDoesNotFitClosesOnlyItsOwnConnection) {
    SKIP_WITHOUT_LAB();
    GuestShare share;
    ASSERT_EQ(share.host->await("ready"), "");
    auto good = share.guest("lan-b");
    // The good guest must be admitted before the flawed ones try, so that the echoes in the loop
    // test a connection that already stood.
    ASSERT_EQ(good->await("binding").size(), 64u);
    ASSERT_TRUE(good->echoes("before"));

    for (const char* flaw : {"anotherInvitation", "otherKey"}) {
        auto rogue = share.guest("lan-b", {std::string("hello=") + flaw});
        EXPECT_EQ(rogue->await("closed"), "") << flaw;
        EXPECT_EQ(rogue->finish(), 0) << flaw;
        EXPECT_TRUE(good->echoes(std::string("after ") + flaw)) << "the proven guest stays connected";
    }
    // Three guests dialled but one binding is expected: a flawed guest that got through would add
    // a second line.
    EXPECT_EQ(share.host->awaitLines("binding").size(), 1u) << "only the good guest was admitted";
}

TEST_F(LANRoutesLab, AHighPerformancePairedDialRecordsTheHostsAddress) {
    SKIP_WITHOUT_LAB();
    PairedRun run("lan-b");
    ASSERT_FALSE(run.host->await("ready").empty());
    auto dial = run.dial();
    // The dial was given no endpoint, so this address is not an echo of its arguments.
    EXPECT_EQ(dial->await("localHost"), testing::NetLab::lanAddressOfB);
    auto binding = dial->await("binding");
    EXPECT_EQ(binding.size(), 64u) << binding;
    EXPECT_EQ(run.host->await("binding"), binding);
    EXPECT_TRUE(dial->echoes("paired"));
    EXPECT_EQ(dial->finish(), 0);
}

TEST_F(LANRoutesLab, AHighPerformanceDialToAHostBehindARouterIsUnavailable) {
    SKIP_WITHOUT_LAB();
    PairedRun run("lan-c");
    auto port = run.host->await("ready");
    ASSERT_FALSE(port.empty());
    // The address and port are handed over directly, so the refusal does not hinge on finding the
    // host by discovery across the router.
    auto dial = run.dial({"endpoint=" + testing::NetLab::lanAddressOfC + ":" + port});
    EXPECT_EQ(dial->await("error"), "unavailable");
    EXPECT_FALSE(dial->hasLine("localHost " + testing::NetLab::lanAddressOfC));
    // Read after the dial has reported its error, when a binding on the host would mean the
    // handshake had gone through anyway.
    EXPECT_EQ(run.host->count("binding"), 0u) << "the hello was never sent";
}

}  // namespace
}  // namespace vantely
