// What TLSParameters refuses to build from, and what it keeps.

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <sstream>

#include "Platform/Net/TLSParameters.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"

namespace vantely::net {
namespace {

using vantely::net::testing::TestIdentities;

// One row of the refusal table. The credentials are a function, so the identity files are read
// when the test runs and not while the table is being built.
struct RefusalCase {
    const char* name;
    TLSCredentials (*credentials)(const TestIdentities&);
    // Rows that leave this out get a valid protocol, so their refusal has to come from the
    // credentials.
    std::string protocol = "vantely-test/1";
};

class TLSParametersRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(TLSParametersRefusal, IsATLSParametersErrorThatNamesNoKeyBytes) {
    const auto& files = TestIdentities::shared();
    auto credentials = GetParam().credentials(files);
    try {
        TLSParameters::make(credentials, GetParam().protocol, {});
        ADD_FAILURE() << "the parameters were made";
    } catch (const TLSParametersError& refusal) {
        // An exception of another type is not caught here and fails the test through the
        // framework.
        std::string message = refusal.what();
        EXPECT_FALSE(message.empty());
        // Both scalars are searched for, because one row pairs the device certificate with the
        // peer's key. The search covers the hex form that hexEncode writes.
        for (const char* name : {"device.scalar", "peer.scalar"})
            EXPECT_EQ(message.find(hexEncode(files.bytes(name))), std::string::npos) << message;
    }
}

// The last argument names each test after its row, so row names must be unique and made of
// letters, digits or underscores. The protocol rows sit on both sides of the ALPN range: a name's
// length is stored in one byte and may not be zero, so 1 to 255 bytes fit, and 0 and 256 do not.
INSTANTIATE_TEST_SUITE_P(
    Table, TLSParametersRefusal,
    ::testing::Values(
        RefusalCase{"certificateNotDER",
                    [](const TestIdentities& files) {
                        return TLSCredentials{bytesOf("not a certificate"), files.bytes("device.scalar")};
                    }},
        RefusalCase{"certificateWithTrailingBytes",
                    [](const TestIdentities& files) {
                        auto certificate = files.bytes("device.der");
                        // The certificate in front is intact, so a parser that stops at its end
                        // without checking for leftovers would accept this.
                        certificate.push_back(0);
                        return TLSCredentials{certificate, files.bytes("device.scalar")};
                    }},
        RefusalCase{"scalarOf31Bytes",
                    [](const TestIdentities& files) {
                        auto scalar = files.bytes("device.scalar");
                        scalar.pop_back();
                        return TLSCredentials{files.bytes("device.der"), scalar};
                    }},
        RefusalCase{"scalarZero",
                    [](const TestIdentities& files) {
                        // The length is right, so a length check alone would let this through.
                        return TLSCredentials{files.bytes("device.der"), Bytes(32, 0)};
                    }},
        RefusalCase{"keyOfAnotherCertificate",
                    [](const TestIdentities& files) {
                        // Neither half is damaged. The mismatch shows up only when the key is
                        // compared with the certificate's public key.
                        return TLSCredentials{files.bytes("device.der"), files.bytes("peer.scalar")};
                    }},
        RefusalCase{"emptyProtocol", [](const TestIdentities& files) { return files.credentials("device"); }, ""},
        RefusalCase{"protocolOf256Bytes",
                    [](const TestIdentities& files) { return files.credentials("device"); }, std::string(256, 'p')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TLSParameters, AddedProtocolsFollowTheFirstInOrder) {
    auto parameters = TLSParameters::make(TestIdentities::shared().credentials("device"), "first/1", {});
    parameters->addApplicationProtocol("second/1");
    EXPECT_EQ(parameters->applicationProtocols(), (std::vector<std::string>{"first/1", "second/1"}));
    // A refused name must leave the list as it was, hence still two entries below.
    EXPECT_THROW(parameters->addApplicationProtocol(""), TLSParametersError);
    EXPECT_EQ(parameters->applicationProtocols().size(), 2u);
    EXPECT_NE(parameters->context(), nullptr);
}

TEST(TLSParameters, TheContextMakesOnlyFullTLS13HandshakesWithBothCertificates) {
    auto parameters = TLSParameters::make(TestIdentities::shared().credentials("device"), "first/1", {});
    SSL_CTX* context = parameters->context();
    EXPECT_EQ(SSL_CTX_get_min_proto_version(context), TLS1_3_VERSION);
    EXPECT_EQ(SSL_CTX_get_max_proto_version(context), TLS1_3_VERSION);
    // The ticket count matters besides SSL_OP_NO_TICKET: under TLS 1.3 that option alone makes
    // OpenSSL issue stateful tickets instead of none. With the cache off as well, there is no
    // session to resume.
    EXPECT_EQ(SSL_CTX_get_num_tickets(context), 0u);
    EXPECT_NE(SSL_CTX_get_options(context) & SSL_OP_NO_TICKET, 0u);
    EXPECT_EQ(SSL_CTX_get_session_cache_mode(context), SSL_SESS_CACHE_OFF);
    EXPECT_EQ(SSL_CTX_get_max_early_data(context), 0u);
    // The second flag takes effect on the server side, where it refuses a client that sends no
    // certificate. Clients ignore it.
    EXPECT_EQ(SSL_CTX_get_verify_mode(context), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
}

TEST(TLSParameters, CredentialsNeverPrint) {
    std::ostringstream printed;
    printed << TestIdentities::shared().credentials("device");
    // Compares the whole output, so printing even one field beside the marker would fail.
    EXPECT_EQ(printed.str(), "TLSCredentials(<redacted>)");
}

}  // namespace
}  // namespace vantely::net
