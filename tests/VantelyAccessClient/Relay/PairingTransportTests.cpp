// The pairing transport against hostile HTTP servers (Python's http.server)
// on loopback. Its whole flow against the service is an integration test.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Net/HTTP/HTTPError.hpp"
#include "VantelyAccessClient/Relay/PairingTransport.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/HTTPPeer.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using testing::HTTPPeer;

/// How a send ended: the reply's case, or the failure it threw.
std::string outcomeOf(const std::function<PairingReply()>& send) {
    try {
        return "reply " + std::to_string(send().value.index());
    } catch (const PairingFailure& failure) {
        return std::string("PairingError ") + failure.what();
    } catch (const coding::DecodingError&) {
        return "DecodingError";
    } catch (const boost::system::system_error& failure) {
        return "system_error " + failure.code().message();
    }
}

/// "accepted", or how live() refused the origin.
std::string verdictOn(const std::string& origin, bool allowLocalHTTP) {
    testing::PeerThread thread;
    try {
        PairingTransport::live(*URL::parse(origin), allowLocalHTTP, thread.executor());
        return "accepted";
    } catch (const PairingFailure& failure) {
        return failure.what();
    }
}

/// A bootstrap command whose canonical JSON is exactly `size` bytes.
PairingCommand commandOfSize(std::size_t size) {
    auto bootstrap = [](std::size_t nameLength) {
        GroupGenesis genesis{UUID(), PairingDevice{UUID(), std::string(nameLength, 'n'), PairingDevice::Kind::mac,
                                                   Bytes(65, 4)},
                             UUID(), 0};
        return PairingCommand{PairingCommand::Bootstrap{SignedPairing<GroupGenesis>{genesis, UUID(), Bytes(70, 1)}}};
    };
    std::size_t bare = PairingCrypto::canonicalJSON(bootstrap(0)).size();
    return bootstrap(size - bare);
}

class PairingTransportTest : public ::testing::Test {
protected:
    /// A file holding the canonical JSON of `reply`, padded with spaces to `size` bytes when given.
    std::string replyFile(const PairingReply& reply, std::optional<std::size_t> size = std::nullopt) {
        std::string text = coding::canonicalJSON(reply);
        if (size) text.resize(*size, ' ');
        auto path = directory_.file("reply-" + std::to_string(++replies_) + ".json");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    PairingTransport transportTo(const HTTPPeer& peer) {
        return PairingTransport::live(*URL::parse("http://127.0.0.1:" + std::to_string(peer.port())), true,
                                      thread_.executor());
    }

    std::string send(const PairingTransport& transport, PairingCommand command) {
        return outcomeOf([&] { return testing::awaitOn(thread_.executor(), transport.send(std::move(command))); });
    }

    static PairingCommand inspect() { return PairingCommand{PairingCommand::Inspect{UUID::random()}}; }

    testing::TemporaryDirectory directory_;
    int replies_ = 0;
    testing::PeerThread thread_;
};

TEST(PairingOriginTest, OnlyTheServiceOverHTTPSOrALoopbackHostWhenAllowedIsAnOrigin) {
    const std::string service = defaults::serviceHostName();
    struct Case {
        std::string origin;
        bool allowLocalHTTP;
        bool accepted;
    };
    const Case cases[] = {
        {"https://" + service, false, true},
        {"https://" + service + "/", false, true},
        {"https://" + service + ":443/", false, true},
        {"https://" + service + ":8443/", false, false},
        {"https://" + service + "/v1", false, false},
        {"https://" + service + "/?a=1", false, false},
        {"https://" + service + "/#top", false, false},
        {"https://user@" + service + "/", false, false},
        {"https://user:secret@" + service + "/", false, false},
        {"https://other.example/", false, false},
        {"http://" + service + "/", true, false},
        {"http://localhost:8080", true, true},
        {"http://127.0.0.1:8080/", true, true},
        {"http://[::1]/", true, true},
        {"http://192.168.1.20:8080/", true, false},
        {"http://127.0.0.1:8080/", false, false},
        {"ws://127.0.0.1:8080/", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.origin);
        EXPECT_EQ(verdictOn(c.origin, c.allowLocalHTTP), c.accepted ? "accepted" : "invalidLink");
    }
}

TEST_F(PairingTransportTest, HostileAnswersFailAsTheirKindAndAreRecordedWithTheirStatus) {
    const auto ok = replyFile(PairingReply{PairingReply::Ok{}});
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string outcome;
        std::optional<std::int64_t> httpStatus;
    };
    const Case cases[] = {
        {"a redirect", {"--status", "302", "--location", "/elsewhere", "--body-file", ok}, "PairingError unavailable", 302},
        {"another status", {"--status", "503", "--body-file", ok}, "PairingError unavailable", 503},
        {"a declared length over the bound", {"--body-bytes", "262145"}, "PairingError unavailable", 200},
        {"a chunked body over the bound", {"--chunked", "--body-bytes", "262145"}, "PairingError capacity", 200},
        {"a reply of exactly the bound", {"--body-file", replyFile(PairingReply{PairingReply::Ok{}}, 262144)},
         "reply 4", 200},
        {"a chunked reply of exactly the bound",
         {"--chunked", "--body-file", replyFile(PairingReply{PairingReply::Ok{}}, 262144)}, "reply 4", 200},
        {"a failure reply", {"--body-file", replyFile(PairingReply{PairingReply::Failure{PairingError::denied}})},
         "PairingError denied", 200},
        {"no reply at all", {"--body-bytes", "12"}, "DecodingError", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HTTPPeer peer(directory_, c.options);
        testing::RecordedEvents events;
        EXPECT_EQ(send(transportTo(peer), inspect()), c.outcome);
        // Only the one request: a redirect is never followed.
        EXPECT_EQ(peer.lines("request").size(), 1u);
        EXPECT_EQ(peer.awaitLine("request").rfind("request POST /v1/pairing ", 0), 0u);
        auto recorded = events.events();
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].stage, AccessDiagnosticEvent::Stage::pairingRequest);
        EXPECT_EQ(recorded[1].outcome, c.outcome.rfind("reply", 0) == 0 ? AccessDiagnosticEvent::Outcome::succeeded
                                                                          : AccessDiagnosticEvent::Outcome::failed);
        EXPECT_EQ(recorded[1].httpStatus, c.httpStatus);
    }
}

TEST_F(PairingTransportTest, ACommandOverItsBoundIsNeverSent) {
    struct Case {
        std::size_t size;
        std::string outcome;
        std::size_t requests;
    };
    const Case cases[] = {{65536, "reply 4", 1}, {65537, "PairingError capacity", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto command = commandOfSize(c.size);
        ASSERT_EQ(PairingCrypto::canonicalJSON(command).size(), c.size);
        HTTPPeer peer(directory_, {"--body-file", replyFile(PairingReply{PairingReply::Ok{}})});
        EXPECT_EQ(send(transportTo(peer), command), c.outcome);
        if (c.requests) {
            EXPECT_EQ(peer.awaitLine("request"), "request POST /v1/pairing " + std::to_string(c.size));
        }
        EXPECT_EQ(peer.lines("request").size(), c.requests);
    }
}

}  // namespace
}  // namespace vantely
