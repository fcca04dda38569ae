// DNS-SD where no daemon can be reached, and names no daemon is asked about.
// (With a daemon: tests/integration/DNSSDLabTests.cpp.)

#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Net/DNSSD/ServiceDiscovery.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::net::dnssd {
namespace {

namespace asio = runtime::asio;
using runtime::testing::TestLoop;

const std::string pairedType = "_vantely-link._tcp";
const std::string aName = "6f1c2a9e-3b7d-4e21-9a55-0c8d7e6f5a41";

/// Points this process's bus at a socket that does not exist (libdbus reads
/// the address when the first client connects, so every test sets it).
class ServiceDiscoveryWithoutDaemon : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite, so the address is in place before a test can
    // open a bus connection. The final 1 makes setenv replace an address inherited from the
    // environment.
    static void SetUpTestSuite() {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + nowhere.file("no-bus")).c_str(), 1);
    }

    boost::system::error_code resolutionError(ServiceEndpoint service, AddressFamilies families) {
        // The lambda is handed over uncalled: a coroutine lambda reads its captures from the
        // closure, not from its own frame, so the closure has to outlive the coroutine.
        return loop.run([service, families]() -> asio::awaitable<boost::system::error_code> {
            try {
                auto resolving = resolve(service, families);
                co_await std::move(resolving);
            } catch (const boost::system::system_error& failure) {
                // Turns the failure into a value the tests can compare. Exceptions of other types
                // pass through, and a resolution that succeeds gives the default code, which
                // equals neither expected error.
                co_return failure.code();
            }
            co_return boost::system::error_code();
        });
    }

    static inline testing::TemporaryDirectory nowhere;
    TestLoop loop;
};

TEST_F(ServiceDiscoveryWithoutDaemon, ResolvingFailsAsUnreachableNotAsNotFound) {
    for (auto families : {AddressFamilies::ipv4Only, AddressFamilies::any})
        EXPECT_EQ(resolutionError({aName, pairedType, "local."}, families),
                  boost::system::error_code(asio::error::host_not_found_try_again));
}

// With the bus unreachable, a plain host_not_found cannot be a daemon's answer, so it shows that
// the name itself was turned down. A name that got as far as the bus would give
// host_not_found_try_again, as in the test above.
TEST_F(ServiceDiscoveryWithoutDaemon, NamesThatCannotBeAServiceAreNotFound) {
    struct Case {
        const char* label;
        ServiceEndpoint service;
    };
    // The long entries sit just past a limit: a DNS label holds at most 63 bytes, and the type is
    // 1 + 127 = 128 bytes. The explicit length 7 keeps the NUL and what follows it, where a plain
    // C string would end at "abc".
    const std::vector<Case> cases{
        {"empty name", {"", pairedType, "local."}},
        {"name longer than a label", {std::string(64, 'a'), pairedType, "local."}},
        {"name with a NUL", {std::string("abc\0def", 7), pairedType, "local."}},
        {"empty type", {aName, "", "local."}},
        {"type of 128 bytes", {aName, "_" + std::string(127, 't'), "local."}},
        {"domain of 256 bytes", {aName, pairedType, std::string(256, 'd')}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolutionError(c.service, AddressFamilies::any),
                  boost::system::error_code(asio::error::host_not_found))
            << c.label;
}

TEST_F(ServiceDiscoveryWithoutDaemon, APublishedInstanceStaysUnadvertisedAndWithdrawsQuietly) {
    auto registration = publish(loop.executor(), {aName, pairedType, "local."}, 45000);
    EXPECT_FALSE(registration->isEstablished());
    registration->withdraw();
    // Withdrawing twice has to be harmless, even for a registration that was not established.
    registration->withdraw();
    EXPECT_FALSE(registration->isEstablished());
}

}  // namespace
}  // namespace vantely::net::dnssd
