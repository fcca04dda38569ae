/*
 * Pins down how command-line arguments become service options: the values read, the defaults and
 * the messages for refused input. Every test goes through parseServiceOptions, which either
 * returns options, returns nothing when help is asked for, or throws a ServiceOptionsError. The
 * accepted values in the first test and the refused ones in the last meet at the same bounds, so a
 * change to a limit has to be made in both.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "AccessService/Rendezvous/RendezvousLimits.hpp"
#include "AccessService/Server/ServiceOptions.hpp"

namespace vantely::service {
namespace {

using namespace std::chrono_literals;

// Values appear both as a separate argument and after an equals sign, and --listen is given twice
// to show that addresses add up in order. Several numbers sit exactly on their upper bound, such
// as 86400 for the lease and 30 for the reattach window, which proves the bounds inclusive.
TEST(ServiceServerOptions, ReadsEveryFlag) {
    auto options = parseServiceOptions({"--listen", "127.0.0.1:8443", "--listen=[::1]:0", "--certificate", "c.pem",
                                        "--private-key", "k.pem", "--state", "s.sqlite3",
                                        "--max-connections-per-address", "8", "--lease-seconds", "86400",
                                        "--allocation-seconds", "60", "--presence-seconds=90",
                                        "--relay-reattach-seconds", "30", "--threads", "4",
                                        "--without-carrier-version", "--policy-refresh-delay", "11",
                                        "--pairing-request-digests", "/tmp/digests"});
    ASSERT_TRUE(options);
    // Stops the test before the indexing below if fewer addresses came back.
    ASSERT_EQ(options->server.listen.size(), 2u);
    EXPECT_EQ(options->server.listen[0].address, "127.0.0.1");
    EXPECT_EQ(options->server.listen[0].port, 8443);
    // The brackets only separate an IPv6 address from its port, so "[::1]:0" is stored as "::1"
    // and 0.
    EXPECT_EQ(options->server.listen[1].address, "::1");
    EXPECT_EQ(options->server.listen[1].port, 0);
    ASSERT_TRUE(options->server.certificate);
    EXPECT_EQ(options->server.certificate->certificateChain, "c.pem");
    EXPECT_EQ(options->server.certificate->privateKey, "k.pem");
    EXPECT_EQ(options->statePath, "s.sqlite3");
    EXPECT_EQ(options->server.limits.connectionsPerAddress, 8u);
    EXPECT_EQ(options->lifetimes.lease, 86400s);
    EXPECT_EQ(options->lifetimes.allocation, 60s);
    EXPECT_EQ(options->lifetimes.presence, 90s);
    EXPECT_EQ(options->lifetimes.relayReattach, 30s);
    EXPECT_EQ(options->loopThreads, 4u);
    EXPECT_FALSE(options->relayCarrierVersion);
    EXPECT_EQ(options->policyRefreshDelay, 11s);
    EXPECT_EQ(options->pairingRequestDigests, "/tmp/digests");

    // The smallest valid command line: one address and --plain. It shows the values that hold when
    // the optional flags are left out.
    auto plain = parseServiceOptions({"--listen", "127.0.0.1:0", "--plain"});
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->server.certificate);
    EXPECT_TRUE(plain->relayCarrierVersion);
    EXPECT_EQ(plain->policyRefreshDelay, 0s);
    EXPECT_FALSE(plain->pairingRequestDigests);
    // Help yields an empty result, not an exception, even beside otherwise valid arguments.
    EXPECT_FALSE(parseServiceOptions({"--listen", "127.0.0.1:0", "--help"}));
}

TEST(ServiceServerOptions, GrantsByDefaultAMarginBelowWhatTheClientsAccept) {
    // The clients judge each end by their own clock, which may trail the service's.
    auto options = parseServiceOptions({"--listen", "127.0.0.1:0", "--plain"});
    ASSERT_TRUE(options);
    // Each default stays under the largest value the flag takes: 86400 - 60 = 86340 for the lease,
    // 60 - 5 = 55 for the allocation and 90 - 5 = 85 for the presence. Raising one to its maximum
    // would use up the margin for a trailing clock.
    EXPECT_EQ(options->lifetimes.lease, 86340s);
    EXPECT_EQ(options->lifetimes.allocation, 55s);
    EXPECT_EQ(options->lifetimes.presence, 85s);
    EXPECT_EQ(RendezvousLimits{}.observationSeconds, 25);
}

TEST(ServiceServerOptions, RunsOneLoopThreadPerCoreByDefaultAndOneWhenAsked) {
    auto options = parseServiceOptions({"--listen", "127.0.0.1:0", "--plain"});
    ASSERT_TRUE(options);
    // The standard lets hardware_concurrency() return 0 when the count is unknown, so the lower
    // bound of 1 keeps at least one thread. The upper bound is the same 64 that --threads accepts.
    EXPECT_EQ(options->loopThreads, std::clamp(std::thread::hardware_concurrency(), 1u, 64u));
    auto single = parseServiceOptions({"--listen", "127.0.0.1:0", "--plain", "--threads", "1"});
    ASSERT_TRUE(single);
    EXPECT_EQ(single->loopThreads, 1u);
}

// A command line that must be refused, with a fragment the error text has to contain.
struct RefusedOptionsCase {
    const char* label;
    std::vector<std::string> arguments;
    std::string message;
};

TEST(ServiceServerOptions, RefusesWhatTheClientsWouldNotAcceptWithAClearMessage) {
    const std::vector<std::string> plain{"--listen", "127.0.0.1:0", "--plain"};
    // Copies the valid base line and appends to the copy, so cases don't affect one another and
    // the appended flags are the only reason for a refusal.
    auto with = [&](std::vector<std::string> more) {
        auto arguments = plain;
        arguments.insert(arguments.end(), more.begin(), more.end());
        return arguments;
    };
    // Number cases sit just outside their range, for example 86401 against 86400 or 65 against 64.
    // "-5" and "90s" fail earlier, as text that is no whole number, and so expect another message
    // than 0 does.
    const std::vector<RefusedOptionsCase> cases{
        {"no address", {"--plain"}, "at least one --listen"},
        {"an address without a port", {"--listen", "127.0.0.1", "--plain"}, "ADDRESS:PORT"},
        {"a port out of range", {"--listen", "127.0.0.1:65536", "--plain"}, "from 0 to 65535"},
        {"an IPv6 address without brackets' end", {"--listen", "[::1:80", "--plain"}, "[IPv6]:PORT"},
        {"neither certificate nor plain", {"--listen", "127.0.0.1:0"}, "--certificate and --private-key"},
        {"a certificate without its key", {"--listen", "127.0.0.1:0", "--certificate", "c.pem"}, "--private-key"},
        {"plain with a certificate", with({"--certificate", "c.pem"}), "--plain takes no"},
        {"an unknown flag", with({"--verbose"}), "unknown option --verbose"},
        {"a flag without its value", with({"--state"}), "--state needs a value"},
        {"a lease past a day", with({"--lease-seconds", "86401"}), "--lease-seconds must be from 1 to 86400"},
        {"an allocation past a minute", with({"--allocation-seconds", "61"}), "--allocation-seconds must be from 1 to 60"},
        {"a presence past 90 s", with({"--presence-seconds", "91"}), "--presence-seconds must be from 1 to 90"},
        {"a reattach window past 30 s", with({"--relay-reattach-seconds", "31"}),
         "--relay-reattach-seconds must be from 1 to 30"},
        {"a zero lifetime", with({"--lease-seconds", "0"}), "--lease-seconds must be from 1"},
        {"a negative lifetime", with({"--lease-seconds", "-5"}), "takes a whole number"},
        {"a lifetime with a unit", with({"--presence-seconds", "90s"}), "takes a whole number"},
        {"no connections per address", with({"--max-connections-per-address", "0"}), "must be from 1"},
        {"a policy refresh held past a minute", with({"--policy-refresh-delay", "61"}),
         "--policy-refresh-delay must be from 0 to 60, not 61"},
        {"no loop thread", with({"--threads", "0"}), "--threads must be from 1 to 64, not 0"},
        {"more loop threads than 64", with({"--threads", "65"}), "--threads must be from 1 to 64, not 65"},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        try {
            parseServiceOptions(test.arguments);
            // Reached only when nothing was thrown. The failure is recorded without ending the
            // loop, so the remaining cases still run.
            ADD_FAILURE() << "accepted";
        } catch (const ServiceOptionsError& error) {
            // Looks for the fragment anywhere in the message, so the wording around it may change;
            // the full text is printed on a mismatch.
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace vantely::service
