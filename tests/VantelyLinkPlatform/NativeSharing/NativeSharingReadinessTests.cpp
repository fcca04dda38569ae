// The readiness inspection with its parts given: a banner probe that answers
// what each row needs, and a Screen Sharing server scripted at the far end
// of a loopback TCP connection (its deadline on the virtual clock).

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeScreenSharingProbe.hpp"
#include "VantelyLinkPlatform/NativeSharing/NativeSharingReadiness.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/TCPGatewayStream.hpp"

namespace vantely {
namespace {

using runtime::asio::awaitable;
using SharingReadiness = NativeSharingReadiness;
using ReadinessGuest = NativeSharingReadiness::Guest;
using ReadinessVerification = NativeSharingReadiness::Verification;
using BannerStatus = NativeScreenSharingStatus;
using DiagnosticEvent = AccessDiagnosticEvent;

// Stands in for the banner probe. It finishes with the given status without touching a socket, so
// a test fixes the first stage by choosing a value.
awaitable<BannerStatus> scriptedBannerAnswer(BannerStatus status) { co_return status; }

/// What the scripted server says on the second stage's connection.
enum class ReadinessServerScript { notReached, offersConsent, offersNoConsent, isNoVNCServer };

// Drives both stages of an inspection: the first answers with a status the test picks, the second
// reads a loopback socket that already holds the scripted server's bytes. One fixture serves many
// inspections, because connectorFor replaces the pair each time while `prepared` keeps counting
// across them.
class NativeSharingReadinessTest : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    VirtualHostAccessClock clocks{1'700'000'000.0};
    // Shared with the connector's closure, which holds its own reference and so can count without
    // reaching into the fixture. It counts how often the second stage asked for its connection.
    std::shared_ptr<std::atomic<int>> prepared = std::make_shared<std::atomic<int>>(0);
    std::optional<testing::LoopbackTCPPair> connection;

    ~NativeSharingReadinessTest() override {
        // A destructor's body runs before the members are destroyed, so the pair is closed while
        // the loop still exists.
        if (connection) connection->close();
    }

    /// The connector of the second stage: one prepared connection whose
    /// server end has already said what `script` says.
    NativeScreenSharingConnector connectorFor(ReadinessServerScript script) {
        // A test that inspects in a loop leaves the previous pair here. It is closed before the
        // new one takes its place.
        if (connection) connection->close();
        connection = loop.run(testing::LoopbackTCPPair::open());
        Bytes says;
        switch (script) {
        case ReadinessServerScript::notReached: break;
        case ReadinessServerScript::offersConsent:
            // Twelve bytes of version, then a count of 3 and the types 1, 2 and 32, which makes
            // 16. Type 32 is the guest consent the second stage looks for; the next script has a
            // count of 2 and lacks it.
            says = bytesOf(std::string("RFB 003.008\n\x03\x01\x02\x20", 16));
            break;
        case ReadinessServerScript::offersNoConsent:
            says = bytesOf(std::string("RFB 003.008\n\x02\x01\x02", 15));
            break;
        // Twelve bytes, as long as a version message, so a read of that size completes and only
        // the text tells that this is no VNC server.
        case ReadinessServerScript::isNoVNCServer: says = bytesOf("SSH-2.0-Open"); break;
        }
        // Sent before the connector is handed over, so the bytes are already on their way when the
        // second stage starts to read. The notReached script has nothing to send, though its pair
        // is opened all the same.
        if (!says.empty()) loop.run(connection->far->send(says));
        return {[near = connection->near, prepared = prepared] {
            // Counted when the connection is asked for, not when the connector is built, so
            // building one for a row that never gets that far leaves the count alone.
            ++*prepared;
            // The pair is connected already, so the start closure has nothing to do.
            return PreparedNativeScreenSharing{testing::gatewayStreamOver(near), [] {}};
        }};
    }
    SharingReadiness inspect(bool qualified, BannerStatus status, ReadinessServerScript script) {
        return loop.run(SharingReadiness::inspect(
            qualified, [status] { return scriptedBannerAnswer(status); }, connectorFor(script), clocks.clock()));
    }
};

// Down the rows the inspection gets further: without a confirmed listener it stops after the
// probe, a listener that speaks no VNC fails the second stage, and a server that gives its type
// list is verified with or without consent.
TEST_F(NativeSharingReadinessTest, TheDecisionTable) {
    struct Row {
        BannerStatus probe;
        ReadinessServerScript server;
        /// The guest of a qualified system; an unqualified one never has a guest.
        ReadinessGuest qualifiedGuest;
        ReadinessVerification verification;
        // Three answers: empty when no list of types was read, otherwise whether 32 was in it.
        std::optional<bool> guestConsentOffered;
        /// How the nativeReadiness span ends.
        std::optional<DiagnosticEvent::Failure> failure;
    };
    constexpr auto unavailable = DiagnosticEvent::Failure::nativeUnavailable;
    // The third row keeps the service at listenerDetected, because a failed second stage does not
    // overwrite what the probe found. The last row ends as a success although guests cannot ask:
    // the span fails only where no VNC server was confirmed.
    const std::vector<Row> rows{
        {BannerStatus::notDetected, ReadinessServerScript::notReached, ReadinessGuest::serviceUnavailable,
         ReadinessVerification::unchecked, std::nullopt, unavailable},
        {BannerStatus::unverified, ReadinessServerScript::notReached, ReadinessGuest::unverified,
         ReadinessVerification::unverified, std::nullopt, unavailable},
        {BannerStatus::listenerDetected, ReadinessServerScript::isNoVNCServer, ReadinessGuest::unverified,
         ReadinessVerification::unverified, std::nullopt, unavailable},
        {BannerStatus::listenerDetected, ReadinessServerScript::offersConsent, ReadinessGuest::available,
         ReadinessVerification::verified, true, std::nullopt},
        {BannerStatus::listenerDetected, ReadinessServerScript::offersNoConsent, ReadinessGuest::requestsDisabled,
         ReadinessVerification::verified, false, std::nullopt},
    };
    for (const Row& row : rows) {
        // Unqualified: never a guest, everything else still found.
        for (const bool qualified : {true, false}) {
            const std::string label = std::string(caseName(row.probe)) + "/" +
                                      std::to_string(static_cast<int>(row.server)) +
                                      (qualified ? "/qualified" : "/unqualified");
            const SharingReadiness expected{row.probe,
                                            qualified ? row.qualifiedGuest : ReadinessGuest::unsupportedSystem,
                                            row.verification, row.guestConsentOffered};
            testing::RecordedEvents recorded;
            // The counter runs on through the whole table, so each inspection is judged by the
            // difference. Of the ten inspections, the six whose probe reports a listener prepare
            // one connection each.
            const int preparedBefore = *prepared;
            EXPECT_EQ(inspect(qualified, row.probe, row.server), expected) << label;
            EXPECT_EQ(*prepared - preparedBefore, row.server == ReadinessServerScript::notReached ? 0 : 1)
                << label << ": the second stage runs only for a listener";

            std::vector<DiagnosticEvent> spans;
            for (const auto& event : recorded.events())
                if (event.stage == DiagnosticEvent::Stage::nativeReadiness) spans.push_back(event);
            // One inspection leaves two events of this stage, and the second carries the outcome.
            // The assertion has to stop the test on any other count, since spans[1] is read next.
            ASSERT_EQ(spans.size(), 2u) << label << ": " << recorded.summary();
            EXPECT_EQ(spans[1].outcome,
                      row.failure ? DiagnosticEvent::Outcome::failed : DiagnosticEvent::Outcome::succeeded)
                << label;
            EXPECT_EQ(spans[1].failure, row.failure) << label;
        }
    }
}

// A finished inspection must give a final answer. A probe that hands back its initial status is
// therefore reported as unverified, and the guest does not stay at checking.
TEST_F(NativeSharingReadinessTest, AProbeStatusOfUncheckedIsNeverHandedOn) {
    const SharingReadiness readiness = inspect(true, BannerStatus::unchecked, ReadinessServerScript::notReached);
    EXPECT_EQ(readiness.service, BannerStatus::unverified);
    EXPECT_EQ(readiness.verification, ReadinessVerification::unverified);
    EXPECT_NE(readiness.guest, ReadinessGuest::checking);
}

// The cancelled inspection still returns a value instead of throwing, so its caller has a result
// to show. Everything the inspection would have found out is then unverified or empty.
TEST_F(NativeSharingReadinessTest, CancellingDuringTheBannerProbeIsUnverifiedAtOnce) {
    testing::TestSocket listener = testing::listenOnLoopback();
    const std::uint16_t port = listener.localPort();
    // Scripted to offer consent on purpose: if the second stage ran in spite of the cancel, the
    // result would be verified and the count 1.
    auto connector = connectorFor(ReadinessServerScript::offersConsent);
    auto inspecting = runtime::spawn(
        loop.executor(), SharingReadiness::inspect(
                             true, [port] { return NativeScreenSharingProbe{.port = port, .timeout = 600}.check(); },
                             connector, clocks.clock()));
    // The probe is connected and waits for a banner that never comes.
    testing::TestSocket server = testing::acceptOn(listener);
    inspecting.cancel();
    const SharingReadiness readiness = loop.wait(inspecting);
    EXPECT_EQ(readiness, (SharingReadiness{BannerStatus::unverified, ReadinessGuest::unverified,
                                           ReadinessVerification::unverified, std::nullopt}));
    EXPECT_EQ(*prepared, 0) << "no second stage";
}

TEST(NativeSharingReadinessValue, AbsentConsentIsNotFalse) {
    const SharingReadiness absent{BannerStatus::listenerDetected, ReadinessGuest::unverified,
                                  ReadinessVerification::verified, std::nullopt};
    // The copy differs in this one field, so the inequality below can only come from comparing an
    // empty optional with false.
    SharingReadiness denied = absent;
    denied.guestConsentOffered = false;
    EXPECT_NE(absent, denied);
    // Without these two, an equality that is false for every pair would pass as well.
    EXPECT_EQ(absent, absent);
    EXPECT_EQ(denied, denied);
}

// A verified listener needs both the detected service and the verified second stage, while
// unverified in either place is enough for the other answer. The two are no opposites: a detected
// listener whose verification is unchecked gives false for both.
TEST(NativeSharingReadinessValue, VerifiedListenerAndUnverified) {
    struct Case {
        BannerStatus service;
        ReadinessVerification verification;
        bool verifiedListener;
        bool unverified;
    };
    for (const auto& [service, verification, verifiedListener, unverified] :
         {Case{BannerStatus::listenerDetected, ReadinessVerification::verified, true, false},
          Case{BannerStatus::listenerDetected, ReadinessVerification::unverified, false, true},
          Case{BannerStatus::listenerDetected, ReadinessVerification::unchecked, false, false},
          Case{BannerStatus::unverified, ReadinessVerification::unchecked, false, true},
          Case{BannerStatus::notDetected, ReadinessVerification::unchecked, false, false},
          Case{BannerStatus::unchecked, ReadinessVerification::verified, false, false}}) {
        // The guest answer is the same in each case, so the service and the verification alone
        // decide the expectations.
        const SharingReadiness readiness{service, ReadinessGuest::checking, verification, std::nullopt};
        EXPECT_EQ(readiness.isVerifiedListener(), verifiedListener) << caseName(service) << caseName(verification);
        EXPECT_EQ(readiness.isUnverified(), unverified) << caseName(service) << caseName(verification);
    }
}

TEST(NativeSharingReadinessValue, CasesAreNamedByTheirText) {
    EXPECT_EQ(caseName(ReadinessGuest::requestsDisabled), "requestsDisabled");
    EXPECT_EQ(caseName(ReadinessGuest::unsupportedSystem), "unsupportedSystem");
    EXPECT_EQ(caseName(ReadinessVerification::unchecked), "unchecked");
}

}  // namespace
}  // namespace vantely
