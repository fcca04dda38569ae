// The private benchmark link: its text, every check of its parser, its
// expiry with the controller's clock skew, the controller credentials it
// yields, and that it never shows its key.

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <sstream>

#include "Platform/Runtime/WallClock.hpp"
#include "VantelyAccessClient/Transport/LocalCandidates.hpp"
#include "tests/VantelyAccessClient/Benchmark/NetworkBenchmarkLinkTesting.hpp"
#include "tests/support/FailureCase.hpp"

namespace vantely {
namespace {

using testing::BenchmarkHostSetUp;
using testing::failureCaseOf;

constexpr std::int64_t linkTestCreatedAt = 1'700'000'000;
const std::vector<TraversalEndpoint> linkTestCandidates{{"192.168.1.20", 50123}, {"2a01:4f8::20", 50123}};

/// The error `parse` fails with, or nothing when it accepts the text.
std::optional<NetworkBenchmarkError> linkParseFailure(const std::string& text, std::int64_t now) {
    return failureCaseOf<NetworkBenchmarkError>([&] { NetworkBenchmarkLink::parse(text, now); });
}

struct NetworkBenchmarkLinkTest : ::testing::Test {
    BenchmarkHostSetUp host{linkTestCreatedAt};
    std::int64_t now = linkTestCreatedAt + 1;

    std::optional<NetworkBenchmarkError> failureOf(const NetworkBenchmarkLinkRecord& record) const {
        return linkParseFailure(host.text(record), now);
    }
    /// The record with its benchmark invitation changed and signed again by the host.
    NetworkBenchmarkLinkRecord resigned(BenchmarkInvitation invitation) const {
        auto record = host.record(linkTestCandidates);
        record.descriptor = BenchmarkHostSetUp::sign(std::move(invitation), host.hostDevice, host.hostKey);
        return record;
    }
};

TEST(NetworkBenchmarkLink, FreshHostLinkParsesBackWithItsExpiry) {
    std::int64_t now = runtime::wallSeconds();
    BenchmarkHostSetUp host(now);
    auto candidates = localInterfaceAddresses(50123, false);
    if (candidates.size() > BenchmarkInvitation::maximumLocalCandidates)
        candidates.resize(BenchmarkInvitation::maximumLocalCandidates);
    auto text = host.link(candidates).text();
    ASSERT_TRUE(text.starts_with("vantely-benchmark://test/" + host.temporary.payload.id.lowercaseText() + "#"));

    auto parsed = NetworkBenchmarkLink::parse(text, now);
    EXPECT_EQ(parsed.expiresAt(), host.expiresAt());
    EXPECT_EQ(parsed.expiresAt(), now + 600);
    EXPECT_EQ(parsed.invitation().controller, host.controllerDevice);
    EXPECT_EQ(parsed.invitation().invitation.payload, host.temporary.payload);
    EXPECT_EQ(parsed.invitation().localCandidates, candidates);
    EXPECT_EQ(parsed.text(), text);
}

TEST_F(NetworkBenchmarkLinkTest, TheURLMustHaveExactlyTheLinkForm) {
    const std::string id = host.temporary.payload.id.lowercaseText();
    const std::string text = host.link(linkTestCandidates).text();
    const std::string fragment = text.substr(text.find('#'));
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"as formed", text, true},
        {"the id in upper case", "vantely-benchmark://test/" + host.temporary.payload.id.uppercaseText() + fragment,
         true},
        {"one more path segment", "vantely-benchmark://test/" + id + "/more" + fragment, false},
        {"another id", "vantely-benchmark://test/" + UUID::random().lowercaseText() + fragment, false},
        {"no path", "vantely-benchmark://test" + fragment, false},
        {"a port", "vantely-benchmark://test:50123/" + id + fragment, false},
        {"port 0", "vantely-benchmark://test:0/" + id + fragment, false},
        {"an empty port", "vantely-benchmark://test:/" + id + fragment, false},
        {"a query", "vantely-benchmark://test/" + id + "?path=relay" + fragment, false},
        {"an empty query", "vantely-benchmark://test/" + id + "?" + fragment, false},
        {"a user", "vantely-benchmark://someone@test/" + id + fragment, false},
        {"a user and password", "vantely-benchmark://someone:secret@test/" + id + fragment, false},
        {"another host", "vantely-benchmark://example/" + id + fragment, false},
        {"the host in upper case", "vantely-benchmark://TEST/" + id + fragment, false},
        {"the scheme in upper case", "VANTELY-BENCHMARK://test/" + id + fragment, false},
        {"another scheme", "vantely://test/" + id + fragment, false},
        {"no authority", "vantely-benchmark:/" + id + fragment, false},
        {"no fragment", "vantely-benchmark://test/" + id, false},
        {"an empty fragment", "vantely-benchmark://test/" + id + "#", false},
        {"not a URL", "vantely benchmark://test/" + id + fragment, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto failure = linkParseFailure(test.text, now);
        if (test.accepted)
            EXPECT_EQ(failure, std::nullopt);
        else
            EXPECT_EQ(failure, NetworkBenchmarkError::invalidLink);
    }
}

TEST_F(NetworkBenchmarkLinkTest, TheFragmentIsBoundedBase64URLOfAVersionOneRecord) {
    const std::string canonical = coding::canonicalJSON(host.record(linkTestCandidates));
    auto padded = [&](std::size_t size) { return canonical + std::string(size - canonical.size(), ' '); };
    auto version2 = host.record(linkTestCandidates);
    version2.version = 2;
    std::string withUnknownKey = canonical;
    withUnknownKey.insert(1, R"("comment":"ignored",)");
    std::string text = host.text(bytesOf(canonical));
    std::string notBase64 = text.substr(0, text.find('#') + 1) + "e30!";
    std::string standardBase64 = text.substr(0, text.find('#') + 1) + base64Encode(bytesOf(canonical + "   ?>"));

    struct Case {
        const char* name;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"the record as formed", text, true},
        {"keys the record does not define", host.text(bytesOf(withUnknownKey)), true},
        {"6000 bytes", host.text(bytesOf(padded(6000))), true},
        {"6001 bytes", host.text(bytesOf(padded(6001))), false},
        {"not base64url", notBase64, false},
        {"standard base64 with its own letters", standardBase64, false},
        {"not JSON", host.text(bytesOf("{\"version\":1")), false},
        {"a record with a field missing", host.text(bytesOf(R"({"version":1})")), false},
        {"version 2", host.text(version2), false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_LE(test.text.size(), NetworkBenchmarkLink::maximumTextBytes);
        auto failure = linkParseFailure(test.text, now);
        if (test.accepted)
            EXPECT_EQ(failure, std::nullopt);
        else
            EXPECT_EQ(failure, NetworkBenchmarkError::invalidLink);
    }
}

TEST_F(NetworkBenchmarkLinkTest, TextLongerThanALinkIsRefusedAndNeverFormed) {
    std::string text = host.link(linkTestCandidates).text();
    EXPECT_EQ(linkParseFailure(text + std::string(NetworkBenchmarkLink::maximumTextBytes + 1 - text.size(), 'A'), now),
              NetworkBenchmarkError::invalidLink);

    auto invitation = host.invitation(linkTestCandidates);
    invitation.controller.name = std::string(6000, 'n');  // too long for a device, but the host signs what it is given
    NetworkBenchmarkLink oversized(BenchmarkHostSetUp::sign(invitation, host.hostDevice, host.hostKey),
                                   host.controllerKey);
    EXPECT_EQ(failureCaseOf<NetworkBenchmarkError>([&] { oversized.text(); }), NetworkBenchmarkError::limit);
}

TEST_F(NetworkBenchmarkLinkTest, TheControllerKeyIsThePrivateHalfOfTheControllerDevice) {
    auto key = [&](Bytes bytes) {
        auto record = host.record(linkTestCandidates);
        record.controllerKey = std::move(bytes);
        return record;
    };
    Bytes raw = host.controllerKey.rawRepresentation();
    Bytes longer = raw;
    longer.push_back(0);
    EXPECT_EQ(failureOf(key(raw)), std::nullopt);
    EXPECT_EQ(failureOf(key(Bytes(raw.begin(), raw.end() - 1))), NetworkBenchmarkError::invalidLink);
    EXPECT_EQ(failureOf(key(longer)), NetworkBenchmarkError::invalidLink);
    EXPECT_EQ(failureOf(key(crypto::P256PrivateKey::generate().rawRepresentation())),
              NetworkBenchmarkError::invalidLink);
    EXPECT_EQ(failureOf(key(Bytes(32, 0))), NetworkBenchmarkError::invalidLink);  // no scalar at all
    EXPECT_EQ(failureOf(key(Bytes(32, 0xFF))), NetworkBenchmarkError::invalidLink);

    auto renamed = host.invitation(linkTestCandidates);
    renamed.controller.name.clear();
    EXPECT_EQ(failureOf(resigned(renamed)), NetworkBenchmarkError::invalidLink);
}

TEST_F(NetworkBenchmarkLinkTest, CandidatesAreAtMostSixteenDialableAddressesOnHighPorts) {
    std::vector<TraversalEndpoint> sixteen;
    for (int i = 1; i <= 16; ++i) sixteen.push_back({"10.0.0." + std::to_string(i), 50123});
    auto seventeen = sixteen;
    seventeen.push_back({"10.0.0.17", 50123});
    struct Case {
        const char* name;
        std::vector<TraversalEndpoint> candidates;
        bool accepted;
    };
    const Case cases[] = {
        {"none", {}, true},
        {"16", sixteen, true},
        {"17", seventeen, false},
        {"port 49151", {{"192.168.1.20", 49151}}, false},
        {"port 0", {{"192.168.1.20", 0}}, false},
        {"port 49152", {{"192.168.1.20", 49152}}, true},
        {"port 65535", {{"192.168.1.20", 65535}}, true},
        {"an IPv6 address", {{"2a01:4f8::20", 65535}}, true},
        {"a host name", {{"mac.local", 50123}}, false},
        {"an IPv6 address in brackets", {{"[2a01:4f8::20]", 50123}}, false},
        {"IPv4 loopback", {{"127.0.0.1", 50123}}, false},
        {"IPv6 loopback", {{"::1", 50123}}, false},
        {"the IPv4 unspecified address", {{"0.0.0.0", 50123}}, false},
        {"the IPv6 unspecified address", {{"::", 50123}}, false},
        {"an IPv4 link-local address", {{"169.254.10.1", 50123}}, false},
        {"one bad among good", {{"192.168.1.20", 50123}, {"127.0.0.1", 50123}}, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.name);
        auto failure = linkParseFailure(host.link(test.candidates).text(), now);
        if (test.accepted)
            EXPECT_EQ(failure, std::nullopt);
        else
            EXPECT_EQ(failure, NetworkBenchmarkError::invalidLink);
    }
}

TEST_F(NetworkBenchmarkLinkTest, ExpiryAllowsSixtySecondsOfClockSkew) {
    const std::string text = host.link(linkTestCandidates).text();
    const std::int64_t expiresAt = host.expiresAt();
    struct Case {
        std::int64_t remaining;
        bool accepted;
    };
    const Case cases[] = {
        {-1, false}, {0, false}, {1, true}, {600, true}, {601, true}, {660, true}, {661, false}, {100000, false},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.remaining);
        auto failure = linkParseFailure(text, expiresAt - test.remaining);
        if (test.accepted)
            EXPECT_EQ(failure, std::nullopt);
        else
            EXPECT_EQ(failure, NetworkBenchmarkError::expired);
    }
    EXPECT_EQ(linkParseFailure(text, std::numeric_limits<std::int64_t>::min()), NetworkBenchmarkError::expired);
    EXPECT_EQ(linkParseFailure(text, std::numeric_limits<std::int64_t>::max()), NetworkBenchmarkError::expired);
}

TEST_F(NetworkBenchmarkLinkTest, AFaultOtherThanTheExpiryIsAnInvalidLinkEvenWhenExpired) {
    auto record = host.record(linkTestCandidates);
    record.version = 2;
    EXPECT_EQ(linkParseFailure(host.text(record), host.expiresAt()), NetworkBenchmarkError::invalidLink);
}

TEST_F(NetworkBenchmarkLinkTest, OnlyTheHostDeviceSignsEitherEnvelope) {
    auto stranger = crypto::P256PrivateKey::generate();
    auto invitation = host.invitation(linkTestCandidates);

    auto benchmarkByStranger = host.record(linkTestCandidates);
    benchmarkByStranger.descriptor = BenchmarkHostSetUp::sign(invitation, host.hostDevice, stranger);
    EXPECT_EQ(failureOf(benchmarkByStranger), NetworkBenchmarkError::invalidLink);

    auto benchmarkByController = host.record(linkTestCandidates);
    benchmarkByController.descriptor = BenchmarkHostSetUp::sign(invitation, host.controllerDevice, host.controllerKey);
    EXPECT_EQ(failureOf(benchmarkByController), NetworkBenchmarkError::invalidLink);

    auto temporaryByStranger = invitation;
    temporaryByStranger.invitation = BenchmarkHostSetUp::sign(host.temporary.payload, host.hostDevice, stranger);
    EXPECT_EQ(failureOf(resigned(temporaryByStranger)), NetworkBenchmarkError::invalidLink);

    auto tooLong = invitation;
    auto longTemporary = host.temporary.payload;
    longTemporary.expiresAt = longTemporary.createdAt + 601;
    tooLong.invitation = BenchmarkHostSetUp::sign(longTemporary, host.hostDevice, host.hostKey);
    EXPECT_EQ(failureOf(resigned(tooLong)), NetworkBenchmarkError::invalidLink);

    auto changedAfterSigning = host.record(linkTestCandidates);
    changedAfterSigning.descriptor.payload.localCandidates.push_back({"192.168.1.21", 50123});
    EXPECT_EQ(failureOf(changedAfterSigning), NetworkBenchmarkError::invalidLink);
}

TEST_F(NetworkBenchmarkLinkTest, ControllerIdentityActsAsTheControllerNamedAfterThePath) {
    auto link = NetworkBenchmarkLink::parse(host.link(linkTestCandidates).text(), now);
    auto first = link.controllerIdentity(NetworkBenchmarkPath::udp6, std::chrono::system_clock::now());
    auto second = link.controllerIdentity(NetworkBenchmarkPath::udp6, std::chrono::system_clock::now());

    PairingDevice device = testing::runToEnd(first.signer.identity());
    EXPECT_EQ(device.name, "udp6");
    EXPECT_EQ(device.id, host.controllerDevice.id);
    EXPECT_EQ(device.kind, host.controllerDevice.kind);
    EXPECT_EQ(device.publicKey, host.controllerDevice.publicKey);

    auto envelope = testing::runToEnd(first.signer.sign(host.temporary.payload));
    EXPECT_EQ(envelope.signerID, host.controllerDevice.id);
    EXPECT_TRUE(envelope.isSignedBy(host.controllerDevice.publicKey, host.controllerDevice.id));

    EXPECT_EQ(first.tls.publicKey(), host.controllerDevice.publicKey);
    EXPECT_EQ(second.tls.publicKey(), host.controllerDevice.publicKey);
    EXPECT_NE(first.tls.certificate(), second.tls.certificate());

    for (auto path : allCases<NetworkBenchmarkPath>()) {
        auto identity = link.controllerIdentity(path, std::chrono::system_clock::now());
        EXPECT_EQ(testing::runToEnd(identity.signer.identity()).name, caseName(path));
    }
}

TEST_F(NetworkBenchmarkLinkTest, PrintsOnlyItsRedactedForm) {
    auto link = NetworkBenchmarkLink::parse(host.link(linkTestCandidates).text(), now);
    std::ostringstream out;
    out << link;
    EXPECT_EQ(out.str(), "NetworkBenchmarkLink(<redacted>)");
    EXPECT_EQ(::testing::PrintToString(link), "NetworkBenchmarkLink(<redacted>)");
    EXPECT_EQ(::testing::PrintToString(std::optional<NetworkBenchmarkLink>(link)),
              "(NetworkBenchmarkLink(<redacted>))");
    EXPECT_EQ(::testing::PrintToString(std::vector<NetworkBenchmarkLink>{link}),
              "{ NetworkBenchmarkLink(<redacted>) }");
}

TEST_F(NetworkBenchmarkLinkTest, NoParseFailureQuotesTheText) {
    auto record = host.record(linkTestCandidates);
    record.version = 2;
    auto invitation = host.invitation(linkTestCandidates);
    invitation.controller.name = "\x01";
    for (const auto& text : {host.text(record), host.text(resigned(invitation)), host.text(bytesOf("{\"version\":1}")),
                             host.link(linkTestCandidates).text() + "%"}) {
        try {
            NetworkBenchmarkLink::parse(text, now);
            ADD_FAILURE() << "accepted";
        } catch (const NetworkBenchmarkFailure& failure) {
            EXPECT_STREQ(failure.what(), "invalidLink");
        }
    }
}

}  // namespace
}  // namespace vantely
