/*
 * Checks how an exception becomes a diagnostic event and how that event is coded as JSON.
 * Event::make classifies the error, adds a system domain and code where there is one, and limits
 * or fills in some of the details. A parameterized table covers single errors, and ordered lists
 * cover the cases of three error enums. The later tests follow an event to JSON and back,
 * including the names and missing keys that decoding refuses.
 */
#include <gtest/gtest.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <netdb.h>
#include <system_error>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Net/SocketError.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "tests/support/ErrorOf.hpp"

namespace vantely {
namespace {

using Event = AccessDiagnosticEvent;
using Domain = Event::SystemDomain;
using testing::errorOf;

// One row of the table: an exception and the parts of the event it must produce. std::nullopt in
// domain or code is itself an expectation, namely that the event carries none.
struct ClassificationCase {
    // Also the suffix of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores, as GoogleTest requires.
    const char* name;
    std::exception_ptr error;
    Event::Failure failure;
    std::optional<Domain> domain;
    std::optional<std::int64_t> code;

    friend void PrintTo(const ClassificationCase& c, std::ostream* out) { *out << c.name; }
};

class ErrorClassification : public ::testing::TestWithParam<ClassificationCase> {};

// Runs once for each row. The failure class is checked through classify and again through make, so
// the two can't drift apart, while domain and code are read from the event.
TEST_P(ErrorClassification, GivesTheFailureClassDomainAndCode) {
    const auto& expected = GetParam();
    EXPECT_EQ(Event::classify(expected.error), expected.failure);
    auto event = Event::make(UUID::random(), Event::Stage::connectivity, Event::Outcome::failed, expected.error);
    EXPECT_EQ(event.failure, expected.failure);
    EXPECT_EQ(event.systemErrorDomain, expected.domain);
    EXPECT_EQ(event.systemErrorCode, expected.code);
}

// boost::system error codes hold an int, so the packed OpenSSL value is narrowed once here, and
// the same constant serves as both input and expected code.
const int opensslFailure = static_cast<int>(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_CERTIFICATE_VERIFY_FAILED));

// The error category decides the domain: errno values give posix, resolver codes give dns, OpenSSL
// and truncated-stream codes give tls. closedLocally and Asio's eof count as transport but have no
// domain. TaskCancelled is closed, whereas Asio's operation_aborted is transport with ECANCELED.
// Within the url domain the code matters too: timedOut has its own class, and cannotConnectToHost
// is transport. An error that fits nowhere, such as the runtime_error, ends as other.
INSTANTIATE_TEST_SUITE_P(
    Errors, ErrorClassification,
    ::testing::Values(
        ClassificationCase{"taskCancellation", errorOf(runtime::TaskCancelled()), Event::Failure::closed, std::nullopt,
                           std::nullopt},
        ClassificationCase{"socketClosedLocally",
                           errorOf(boost::system::system_error(net::SocketError::closedLocally)),
                           Event::Failure::transport, std::nullopt, std::nullopt},
        ClassificationCase{"asioOperationAborted",
                           errorOf(boost::system::system_error(boost::asio::error::operation_aborted)),
                           Event::Failure::transport, Domain::posix, ECANCELED},
        ClassificationCase{"decoding",
                           errorOf(coding::DecodingError(coding::DecodingErrorKind::keyNotFound, "missing")),
                           Event::Failure::decoding, std::nullopt, std::nullopt},
        ClassificationCase{"nativeVerification",
                           errorOf(NativeScreenSharingVerificationFailure(NativeScreenSharingVerificationError::jobPID)),
                           Event::Failure::nativeUnavailable, std::nullopt, std::nullopt},
        ClassificationCase{"pairingAlreadyClaimed", errorOf(PairingFailure(PairingError::alreadyClaimed)),
                           Event::Failure::conflict, std::nullopt, std::nullopt},
        ClassificationCase{"pairingInvalidSignature", errorOf(PairingFailure(PairingError::invalidSignature)),
                           Event::Failure::unauthorized, std::nullopt, std::nullopt},
        ClassificationCase{"pairingCorruptState", errorOf(PairingFailure(PairingError::corruptState)),
                           Event::Failure::corruptState, std::nullopt, std::nullopt},
        ClassificationCase{"gatewayAdapterViolation", errorOf(GatewayFailure(GatewayError::adapterViolation)),
                           Event::Failure::invalidFrame, std::nullopt, std::nullopt},
        ClassificationCase{"gatewayHandshakeTimedOut", errorOf(GatewayFailure(GatewayError::handshakeTimedOut)),
                           Event::Failure::timedOut, std::nullopt, std::nullopt},
        ClassificationCase{"peerIdentityUnavailable", errorOf(PeerTLSFailure(PeerTLSError::identityUnavailable)),
                           Event::Failure::unavailable, std::nullopt, std::nullopt},
        ClassificationCase{"peerProtocolMismatch", errorOf(PeerTLSFailure(PeerTLSError::protocolMismatch)),
                           Event::Failure::invalidFrame, std::nullopt, std::nullopt},
        ClassificationCase{"connectionRefused",
                           errorOf(std::system_error(ECONNREFUSED, std::system_category())),
                           Event::Failure::transport, Domain::posix, ECONNREFUSED},
        ClassificationCase{"asioConnectionRefused",
                           errorOf(boost::system::system_error(boost::asio::error::connection_refused)),
                           Event::Failure::transport, Domain::posix, ECONNREFUSED},
        ClassificationCase{"hostUnreachable", errorOf(std::system_error(EHOSTUNREACH, std::generic_category())),
                           Event::Failure::transport, Domain::posix, EHOSTUNREACH},
        ClassificationCase{"nameNotResolved",
                           errorOf(boost::system::system_error(EAI_NONAME, boost::asio::error::get_addrinfo_category())),
                           Event::Failure::transport, Domain::dns, EAI_NONAME},
        ClassificationCase{"hostNotFound",
                           errorOf(boost::system::system_error(boost::asio::error::host_not_found)),
                           Event::Failure::transport, Domain::dns, HOST_NOT_FOUND},
        ClassificationCase{"certificateVerifyFailed",
                           errorOf(boost::system::system_error(opensslFailure, boost::asio::error::get_ssl_category())),
                           Event::Failure::transport, Domain::tls, opensslFailure},
        ClassificationCase{"tlsStreamTruncated",
                           errorOf(boost::system::system_error(boost::asio::ssl::error::stream_truncated)),
                           Event::Failure::transport, Domain::tls,
                           static_cast<int>(boost::asio::ssl::error::stream_truncated)},
        ClassificationCase{"endOfFile", errorOf(boost::system::system_error(boost::asio::error::eof)),
                           Event::Failure::transport, std::nullopt, std::nullopt},
        ClassificationCase{"urlTimedOut", errorOf(std::system_error(make_error_code(URLLoadingError::timedOut))),
                           Event::Failure::timedOut, Domain::url, static_cast<int>(URLLoadingError::timedOut)},
        ClassificationCase{"urlCannotConnect",
                           errorOf(std::system_error(make_error_code(URLLoadingError::cannotConnectToHost))),
                           Event::Failure::transport, Domain::url,
                           static_cast<int>(URLLoadingError::cannotConnectToHost)},
        ClassificationCase{"somethingElse", errorOf(std::runtime_error("boom")), Event::Failure::other, std::nullopt,
                           std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The lists are positional: entry i is the expected class of the enum case with value i, so a
// reordered enum needs the same reordering here. Cases may share a class; PairingError 2 and 5
// both give conflict.
TEST(ErrorClassificationTables, CoverEveryCaseOfTheSystemsVocabularies) {
    using F = Event::Failure;
    const std::vector<F> pairing{F::invalidLink,  F::expired,     F::conflict, F::denied,
                                 F::unauthorized, F::conflict,    F::unavailable, F::capacity,
                                 F::unauthorized, F::invalidProof, F::corruptState};
    // ASSERT and not EXPECT: with a new enum case the lengths differ, and the test stops here
    // until a class is chosen for it.
    ASSERT_EQ(pairing.size(), caseCount<PairingError>());
    for (std::size_t i = 0; i < pairing.size(); ++i)
        EXPECT_EQ(Event::classify(errorOf(PairingFailure(PairingError(i)))), pairing[i]) << i;
    const std::vector<F> gateway{F::closed, F::capacity, F::invalidFrame, F::invalidFrame, F::timedOut,
                                 F::nativeUnavailable};
    ASSERT_EQ(gateway.size(), caseCount<GatewayError>());
    for (std::size_t i = 0; i < gateway.size(); ++i)
        EXPECT_EQ(Event::classify(errorOf(GatewayFailure(GatewayError(i)))), gateway[i]) << i;
    const std::vector<F> peer{F::unavailable, F::unauthorized, F::invalidFrame, F::closed,
                              F::capacity,    F::unavailable,  F::timedOut};
    ASSERT_EQ(peer.size(), caseCount<PeerTLSError>());
    for (std::size_t i = 0; i < peer.size(); ++i)
        EXPECT_EQ(Event::classify(errorOf(PeerTLSFailure(PeerTLSError(i)))), peer[i]) << i;
}

// The class alone is just nativeUnavailable, as the table shows for jobPID, so make also copies
// the exact case out of the exception into a field of its own.
TEST(AccessDiagnosticEvent, CarriesTheNativeVerificationFailure) {
    auto event = Event::make(UUID::random(), Event::Stage::nativeIdentity, Event::Outcome::failed,
                             errorOf(NativeScreenSharingVerificationFailure(
                                 NativeScreenSharingVerificationError::processExecutable)));
    EXPECT_EQ(event.nativeVerificationFailure, NativeScreenSharingVerificationError::processExecutable);
    EXPECT_EQ(coding::encode(event)["nativeVerificationFailure"], "processExecutable");
}

// A status outside 100 to 599 is dropped, not clamped, and the event is still made without it.
// Both ends of the range are kept.
TEST(AccessDiagnosticEvent, KeepsOnlyHTTPStatusesOfHTTP) {
    for (std::int64_t status : {99, 600, -1}) {
        Event::Details details;
        details.httpStatus = status;
        EXPECT_FALSE(Event::make(UUID(), Event::Stage::export_, Event::Outcome::succeeded, nullptr, details).httpStatus)
            << status;
    }
    for (std::int64_t status : {100, 204, 599}) {
        Event::Details details;
        details.httpStatus = status;
        EXPECT_EQ(Event::make(UUID(), Event::Stage::export_, Event::Outcome::succeeded, nullptr, details).httpStatus,
                  status);
    }
}

// Unlike a bad HTTP status, an elapsed time out of range is moved to the nearest limit. The upper
// one is a day: 24 * 60 * 60 * 1000 = 86'400'000 ms, so 86'400'001 loses its last millisecond, and
// -5 becomes 0.
TEST(AccessDiagnosticEvent, ClampsAGivenElapsedTime) {
    for (auto [given, kept] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {-5, 0}, {0, 0}, {1234, 1234}, {86'400'000, 86'400'000}, {86'400'001, 86'400'000}}) {
        Event::Details details;
        details.elapsedMilliseconds = given;
        EXPECT_EQ(Event::make(UUID(), Event::Stage::traversal, Event::Outcome::changed, nullptr, details)
                      .elapsedMilliseconds,
                  kept);
    }
    // With no time given the field stays absent; a 0 here would read as a step that took no time.
    EXPECT_FALSE(Event::make(UUID(), Event::Stage::traversal, Event::Outcome::changed).elapsedMilliseconds);
}

// Route and tunnel flag each have two sources: a value in the details wins, and the traversal
// metrics fill in only what the details leave unset.
TEST(AccessDiagnosticEvent, TakesRouteAndTunnelFromTraversalMetricsWhenNotGiven) {
    TraversalMetrics metrics;
    metrics.directRoute = PeerRouteKind::vpn;
    metrics.tunnelInterfacePresent = true;
    Event::Details details;
    details.traversalMetrics = metrics;
    auto inferred = Event::make(UUID(), Event::Stage::traversal, Event::Outcome::changed, nullptr, details);
    EXPECT_EQ(inferred.networkRoute, PeerRouteKind::vpn);
    EXPECT_EQ(inferred.tunnelInterfacePresent, true);

    // The metrics in details still say vpn and true. The explicit false must win over that true,
    // so the choice has to test whether a value is present, not whether it is true.
    details.networkRoute = PeerRouteKind::physical;
    details.tunnelInterfacePresent = false;
    auto explicitly = Event::make(UUID(), Event::Stage::traversal, Event::Outcome::changed, nullptr, details);
    EXPECT_EQ(explicitly.networkRoute, PeerRouteKind::physical);
    EXPECT_EQ(explicitly.tunnelInterfacePresent, false);

    // Clears the explicit values, then adds metrics with nothing set. The flag must stay absent,
    // since unknown is not the same as false.
    details = {};
    details.traversalMetrics = TraversalMetrics{};
    auto absent = Event::make(UUID(), Event::Stage::traversal, Event::Outcome::changed, nullptr, details);
    EXPECT_FALSE(absent.networkRoute);
    EXPECT_FALSE(absent.tunnelInterfacePresent);
}

TEST(AccessDiagnosticEvent, StartedEventEncodesOnlyItsThreeRequiredKeys) {
    auto attempt = UUID::random();
    auto json = coding::encode(Event::make(attempt, Event::Stage::relayTunnel, Event::Outcome::started));
    // Equality on the whole object also rejects an unset field that is written as null. The
    // attempt's id is written in uppercase.
    EXPECT_EQ(json, (coding::JSON{{"attempt", attempt.uppercaseText()}, {"stage", "relayTunnel"}, {"outcome", "started"}}));
}

TEST(AccessDiagnosticEvent, EncodesAndDecodesEveryField) {
    Event::Details details;
    details.httpStatus = 503;
    details.elapsedMilliseconds = 42;
    details.relayMetrics.emplace().sentBytes = 10;
    details.traversalMetrics.emplace().carrier = "udp";
    // networkRoute is not set in these details; make takes it from here, and it appears in the
    // JSON as "other".
    details.traversalMetrics->directRoute = PeerRouteKind::other;
    details.traversalBuffers.emplace().deliveryBytesPerSecond = 2.5e6;
    details.routeAttempt = RouteAttemptDiagnostics{RouteAttemptDiagnostics::Transport::mappedTCP, 2,
                                                   RouteAttemptDiagnostics::End::selected};
    details.directDiscovery.emplace().reason = DirectRouteDiscoveryDiagnostics::Reason::noOffer;
    details.gatewayMetrics.emplace().elapsedMicroseconds = 7;
    // False is a present value and must get its own key; dropping it as if empty would bring the
    // count below to 16.
    details.tunnelInterfacePresent = false;
    details.testPolicy = TransportTestPolicy{false, true};
    auto event = Event::make(UUID::random(), Event::Stage::export_, Event::Outcome::failed,
                             errorOf(std::system_error(ETIMEDOUT, std::system_category())), details);
    auto json = coding::encode(event);
    // The enumerator has a trailing underscore because export is a C++ keyword; the JSON name
    // leaves it out.
    EXPECT_EQ(json["stage"], "export");
    EXPECT_EQ(json["systemErrorDomain"], "posix");
    EXPECT_EQ(json["networkRoute"], "other");
    // Counted out: attempt, stage and outcome make 3, the error adds its class, domain and code,
    // the details set above add 10, and the inferred networkRoute is the 17th.
    EXPECT_EQ(json.size(), 17u);  // all but nativeVerificationFailure
    EXPECT_EQ(coding::decode<Event>(coding::JSON::parse(json.dump())), event);
}

// The name of each stage must lead back to that stage, so a missing name, or one shared by two
// stages, fails here.
TEST(AccessDiagnosticEvent, StageNamesMatchTheirCases) {
    EXPECT_EQ(caseCount<Event::Stage>(), 32u);
    for (std::size_t i = 0; i < caseCount<Event::Stage>(); ++i) {
        auto stage = Event::Stage(i);
        EXPECT_EQ(caseNamed<Event::Stage>(caseName(stage)), stage);
    }
    EXPECT_EQ(caseName(Event::Stage::export_), "export");
    EXPECT_EQ(caseName(Event::Stage::nativeSecurityOffer), "nativeSecurityOffer");
}

// An unknown name is an error even in an optional key: a started event has no failure or
// systemErrorDomain, yet a bad value put there is refused and not ignored.
TEST(AccessDiagnosticEvent, RefusesUnknownNames) {
    auto json = coding::encode(Event::make(UUID::random(), Event::Stage::relayTunnel, Event::Outcome::started));
    for (auto [key, name] : std::vector<std::pair<const char*, const char*>>{
             {"stage", "teleport"}, {"outcome", "exploded"}, {"failure", "mystery"}, {"systemErrorDomain", "mach"}}) {
        auto changed = json;
        changed[key] = name;
        EXPECT_THROW(coding::decode<Event>(changed), coding::DecodingError) << key;
    }
    json.erase("outcome");
    EXPECT_THROW(coding::decode<Event>(json), coding::DecodingError);
}

}  // namespace
}  // namespace vantely
