/*
 * Checks how a system path turns a route candidate into a dial: which address is dialled, when the
 * NAT64 lookup is asked, and which network paths the dial then accepts. The tests script the
 * lookup, run the dial on a TestLoop and describe network paths with pathTo(). A path and the
 * dials it gave out go stale together, so closing it refuses new dials as well as paths offered to
 * earlier ones. The last test goes through the lease of the system policy and expects the same
 * behaviour.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"
#include "VantelyAccessClient/Routes/DirectSystemPath.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using runtime::testing::TestLoop;

constexpr std::uint16_t publicPort = 50000;
const std::string publicIPv4 = "93.184.216.34";
const std::string publicIPv6 = "2a00:1450:4001:80b::200e";

/// A NAT64 lookup that answers `answer` and counts how often it was asked.
struct Lookup {
    // Without a value the lookup finds nothing, and the dial keeps the IPv4 address.
    std::optional<std::string> answer;
    // Shared with the callbacks from resolve(), so the test can still read the count after the
    // path has taken its callback.
    std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);

    DirectSystemPath::ResolveIPv4 resolve() const {
        // The callback owns copies of both fields, so the Lookup itself may be a temporary. It
        // hands the answer on to `answered`, whose by-value parameter lives in the coroutine frame
        // and does not depend on the lambda.
        return [answer = answer, calls = calls](std::string) {
            ++*calls;
            return answered(answer);
        };
    }
    static asio::awaitable<std::optional<std::string>> answered(std::optional<std::string> answer) { co_return answer; }
};

// A failed dial leaves loop.run as an exception, which the refusal tests catch by its type.
DirectDial dialOnce(TestLoop& loop, const std::shared_ptr<DirectSystemPath>& path, DirectRouteCandidate candidate) {
    return loop.run(path->dial(std::move(candidate)));
}

net::TransportPath pathTo(std::optional<net::HostPortEndpoint> remote, bool satisfied = true) {
    net::TransportPath path;
    path.path.satisfied = satisfied;
    path.remote = std::move(remote);
    return path;
}

TEST(DirectSystemPath, ChoosesTheEndpointAndAsksTheLookupOnlyForIPv4) {
    struct Case {
        const char* name;
        std::string address;
        std::optional<std::string> answer;
        std::string host;
        bool usesNAT64;
        int lookups;
    };
    // An answer that cannot be used is no failure: the dial falls back to the IPv4 address and
    // usesNAT64 stays false.
    for (const Case& c : {
             // The scripted answer differs from the candidate, so a dial that used it would show
             // up in the host as well as in the count.
             Case{"IPv6 is dialled as it is", publicIPv6, "64:ff9b::1", publicIPv6, false, 0},
             Case{"IPv4 without an answer", publicIPv4, std::nullopt, publicIPv4, false, 1},
             Case{"IPv4 answered by an IPv4-mapped address", publicIPv4, "::ffff:93.184.216.34", publicIPv4, false, 1},
             Case{"IPv4 answered by an IPv4-compatible address", publicIPv4, "::5db8:d822", publicIPv4, false, 1},
             Case{"IPv4 answered by IPv4", publicIPv4, "93.184.216.35", publicIPv4, false, 1},
             Case{"IPv4 answered by a link-local address", publicIPv4, "fe80::1", publicIPv4, false, 1},
             Case{"IPv4 answered by a name", publicIPv4, "nat64.example", publicIPv4, false, 1},
             Case{"IPv4 answered by a usable IPv6 address", publicIPv4, "64:FF9B:0::5DB8:D822", "64:ff9b::5db8:d822",
                  true, 1},
         }) {
        SCOPED_TRACE(c.name);
        TestLoop loop;
        Lookup lookup{c.answer};
        auto path = DirectSystemPath::create(lookup.resolve());
        DirectDial dial = dialOnce(loop, path, {c.address, publicPort});
        EXPECT_EQ(dial.endpoint, (net::HostPortEndpoint{c.host, publicPort}));
        EXPECT_EQ(dial.usesNAT64, c.usesNAT64);
        EXPECT_EQ(*lookup.calls, c.lookups);
    }
}

TEST(DirectSystemPath, RefusesWhatIsNotPublicBeforeAnyLookup) {
    struct Case {
        const char* name;
        DirectRouteCandidate candidate;
    };
    for (const Case& c : {
             // One below 49152, where the dynamic port range begins. The address is public, so the
             // port alone causes the refusal.
             Case{"a port below the eligible range", {publicIPv4, 49151}},
             Case{"a private address", {"192.168.1.10", publicPort}},
             Case{"a documentation IPv6 address", {"2001:db8::1", publicPort}},
             Case{"a host name", {"host.example", publicPort}},
         }) {
        SCOPED_TRACE(c.name);
        TestLoop loop;
        // A usable answer, so the refusal cannot come from the lookup, and a count of 0 shows that
        // the candidate is checked first.
        Lookup lookup{"64:ff9b::5db8:d822"};
        auto path = DirectSystemPath::create(lookup.resolve());
        EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { dialOnce(loop, path, c.candidate); }),
                  PairingError::unauthorized);
        EXPECT_EQ(*lookup.calls, 0);
    }
}

TEST(DirectSystemPath, AClosedPathRefusesDialsAndEveryPathItAccepted) {
    TestLoop loop;
    Lookup lookup;
    auto path = DirectSystemPath::create(lookup.resolve());
    DirectDial dial = dialOnce(loop, path, {publicIPv4, publicPort});
    const net::HostPortEndpoint remote{publicIPv4, publicPort};
    EXPECT_TRUE(dial.acceptsPath(pathTo(remote)));
    EXPECT_TRUE(path->isCurrent());

    path->close();
    // Closing a second time must be harmless.
    path->close();
    EXPECT_FALSE(path->isCurrent());
    // This dial was made before the close; its path check has to follow the state of the path, not
    // a result from the time of dialling.
    EXPECT_FALSE(dial.acceptsPath(pathTo(remote)));
    EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { dialOnce(loop, path, {publicIPv4, publicPort}); }),
              PairingError::unauthorized);
    // The one call belongs to the first dial. The refused dial ended before it reached the lookup.
    EXPECT_EQ(*lookup.calls, 1);
}

TEST(DirectSystemPath, ClosingDuringTheLookupFailsTheDialClosed) {
    TestLoop loop;
    std::shared_ptr<DirectSystemPath> path;
    // Captured by reference because the path does not exist yet when its callback is made. It is
    // assigned before the dial below runs the lookup.
    path = DirectSystemPath::create([&path](std::string) {
        path->close();  // the network changed while the lookup ran
        return Lookup::answered("64:ff9b::5db8:d822");
    });
    // The lookup's answer is usable, so the close alone ends the dial. The error differs from that
    // of a dial begun after the close, which is PairingError::unauthorized.
    EXPECT_EQ(testing::failureCaseOf<PeerTLSError>([&] { dialOnce(loop, path, {publicIPv4, publicPort}); }),
              PeerTLSError::closed);
}

TEST(DirectSystemPath, CancellingTheDialDuringTheLookupEndsItCancelled) {
    TestLoop loop;
    // Nothing resumes this, so cancellation is the only way for the dial to end.
    runtime::Completion<std::optional<std::string>> never;
    std::atomic<bool> asked{false};
    auto path = DirectSystemPath::create([&](std::string) {
        asked = true;
        return never.wait();
    });
    auto dial = runtime::spawn(loop.executor(), path->dial({publicIPv4, publicPort}));
    // Makes sure the dial is inside the lookup; an earlier cancel could end it before the lookup
    // was asked.
    runtime::testing::waitUntil([&] { return asked.load(); });
    dial.cancel();
    EXPECT_TRUE(runtime::testing::endsAborted(loop, dial));
}

TEST(DirectSystemPath, AcceptsOnlyASatisfiedPathToTheDialledEndpoint) {
    TestLoop loop;
    auto path = DirectSystemPath::create(Lookup{"64:ff9b::5db8:d822"}.resolve());
    DirectDial dial = dialOnce(loop, path, {publicIPv4, publicPort});
    // The dial is bound to the translated address, not to the candidate's IPv4 address, which the
    // last case therefore expects to be refused.
    const net::HostPortEndpoint endpoint{"64:ff9b::5db8:d822", publicPort};
    struct Case {
        const char* name;
        net::TransportPath path;
        bool accepted;
    };
    for (const Case& c : {
             Case{"the dialled endpoint", pathTo(endpoint), true},
             Case{"an unsatisfied path", pathTo(endpoint, false), false},
             Case{"no remote endpoint", pathTo(std::nullopt), false},
             Case{"another port", pathTo(net::HostPortEndpoint{endpoint.host, publicPort + 1}), false},
             Case{"the IPv4 address behind the translation", pathTo(net::HostPortEndpoint{publicIPv4, publicPort}),
                  false},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dial.acceptsPath(c.path), c.accepted);
    }
}

TEST(DirectNetworkPolicy, TheSystemLeaseStaysCurrentUntilClosed) {
    TestLoop loop;
    // Declared before the lease so that it outlives the callback that refers to it.
    std::atomic<int> pathChanges{0};
    DirectPathLease lease = loop.run(DirectNetworkPolicy::system().acquire([&] { ++pathChanges; }));
    EXPECT_TRUE(lease.isCurrent());
    // An IPv6 candidate needs no NAT64 lookup, so the real system policy can be used without a
    // name server.
    DirectDial dial = loop.run(lease.dial({publicIPv6, publicPort}));
    EXPECT_EQ(dial.endpoint, (net::HostPortEndpoint{publicIPv6, publicPort}));
    EXPECT_TRUE(dial.acceptsPath(pathTo(dial.endpoint)));

    lease.close();
    EXPECT_FALSE(lease.isCurrent());
    EXPECT_FALSE(dial.acceptsPath(pathTo(dial.endpoint)));
    EXPECT_EQ(testing::failureCaseOf<PairingError>([&] { loop.run(lease.dial({publicIPv6, publicPort})); }),
              PairingError::unauthorized);
    // Closing the lease oneself is not a path change and must not be reported as one.
    EXPECT_EQ(pathChanges, 0);
}

}  // namespace
}  // namespace vantely
