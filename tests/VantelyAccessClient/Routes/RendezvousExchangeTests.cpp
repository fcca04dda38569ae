// The rendezvous exchange against scripted HTTP servers (Python's
// http.server) on loopback: what it sends, and how it judges each kind of
// answer. Its flow against the service itself is an integration test.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/system/system_error.hpp>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "VantelyAccessClient/Routes/RendezvousExchange.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/HTTPPeer.hpp"

namespace vantely {
namespace {

using testing::HTTPPeer;
using Result = RendezvousResponse::Result;

/// How an exchange ended: the result's case, or the failure it threw.
std::string exchangeOutcome(const std::function<Result()>& send) {
    // The order must follow the alternatives of Result, because index() picks the name: index 2
    // gives "ok". The lookup is unchecked, so a new alternative needs a new entry here.
    static constexpr std::array<const char*, 4> cases{"direct", "allocation", "ok", "failure"};
    try {
        // The prefix "result " matters beyond readability: the first test uses it to decide
        // whether the recorded outcome should be a success.
        return std::string("result ") + cases[send().index()];
    } catch (const PairingFailure& failure) {
        // The tables below compare against the text of what(), for example "denied". Exceptions of
        // types not caught here escape and fail the test.
        return std::string("PairingError ") + failure.what();
    } catch (const coding::DecodingError&) {
        return "DecodingError";
    } catch (const boost::system::system_error& failure) {
        return "system_error " + failure.code().message();
    }
}

/// A signed `open` whose canonical JSON is `size` bytes (the device's name
/// takes up the difference), or a short one. Nothing here checks signatures.
SignedPairing<RendezvousRequest> openRequest(std::optional<std::size_t> size = std::nullopt) {
    // Each call draws new random identifiers, so two requests never share a digest in practice,
    // though their JSON has the same length for the same name length.
    auto request = [](std::size_t nameLength) {
        PairingDevice device{UUID::random(), std::string(nameLength, 'n'), PairingDevice::Kind::mac, Bytes(65, 4)};
        RendezvousRequest payload{AccessRoute{AccessRoute::Paired{UUID::random(), device.id}},
                                  device,
                                  RendezvousRequest::Open{UUID::random()},
                                  1'700'000'000,
                                  UUID::random(),
                                  std::nullopt,
                                  std::nullopt};
        return SignedPairing<RendezvousRequest>{payload, device.id, Bytes(70, 1)};
    };
    if (!size) return request(8);
    // Measures the request with an empty name, then adds one letter per missing byte, since a
    // plain 'n' takes one byte in JSON. If the bare form took 700 bytes, a size of 16384 would
    // need 15684 letters. The size must not be below the bare length, or the unsigned subtraction
    // would wrap.
    std::size_t bare = PairingCrypto::canonicalJSON(request(0)).size();
    return request(*size - bare);
}

class RendezvousExchangeTest : public ::testing::Test {
protected:
    /// A file holding the canonical JSON of a reply to `answered` with
    /// `result`, padded with spaces to `size` bytes when given.
    std::string replyFile(const RendezvousRequest& answered, Result result,
                          std::optional<std::size_t> size = std::nullopt) {
        // The digest ties the reply to one request; passing another request's payload here is how
        // the tests make a mismatched reply.
        RendezvousResponse response{PairingCrypto::digest(answered), std::move(result)};
        std::string text = coding::canonicalJSON(response);
        // Spaces after a JSON value are insignificant, so padding changes the length and not the
        // meaning. A size below the text's own length would cut the JSON short.
        if (size) text.resize(*size, ' ');
        // The counter gives each reply its own file, because one case table prepares several
        // before the first server runs.
        auto path = directory_.file("reply-" + std::to_string(++replies_) + ".json");
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before its path is handed to a server.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    // Runs the exchange on the fixture's thread and blocks the test until it ends, so the peer's
    // log and the recorded events can be read straight after.
    std::string exchangeWith(const HTTPPeer& peer, SignedPairing<RendezvousRequest> request) {
        auto base = *URL::parse("http://127.0.0.1:" + std::to_string(peer.port()));
        auto send = rendezvousExchange(base, thread_.executor(), runtime::Clock::continuous());
        return exchangeOutcome([&] { return testing::awaitOn(thread_.executor(), send(std::move(request))); });
    }

    testing::TemporaryDirectory directory_;
    int replies_ = 0;
    // Declared last and so destroyed first, while the directory still exists.
    testing::PeerThread thread_;
};

TEST_F(RendezvousExchangeTest, EachAnswerIsJudgedAndRecordedWithItsStatus) {
    const auto request = openRequest();
    // Same shape as `request` but with other random identifiers, so only its digest sets its
    // replies apart.
    const auto other = openRequest();
    // Also served with statuses 302 and 500: since the body would be acceptable, the refusal in
    // those cases has to come from the status.
    const auto ok = replyFile(request.payload, RendezvousResponse::Ok{});
    const auto denied = replyFile(request.payload, RendezvousResponse::Failure{PairingError::denied});
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::string outcome;
        std::optional<std::int64_t> httpStatus;
    };
    // The reply bound is 32768 bytes: exactly that passes, with or without chunking, and 32769
    // does not. A chunked reply declares no length, so its excess shows only while reading and
    // ends as capacity, while a declared excess ends as unavailable. A denial carrying the wrong
    // digest gives invalidProof and not denied, so the digest is judged before the result is
    // believed.
    const Case cases[] = {
        {"ok", {"--body-file", ok}, "result ok", 200},
        {"a failure result", {"--body-file", denied}, "PairingError denied", 200},
        {"no content", {"--status", "204"}, "PairingError unavailable", 204},
        {"a redirect", {"--status", "302", "--location", "/elsewhere", "--body-file", ok}, "PairingError unavailable",
         302},
        {"a server error", {"--status", "500", "--body-file", ok}, "PairingError unavailable", 500},
        {"a reply of exactly the bound", {"--body-file", replyFile(request.payload, RendezvousResponse::Ok{}, 32768)},
         "result ok", 200},
        {"a chunked reply of exactly the bound",
         {"--chunked", "--body-file", replyFile(request.payload, RendezvousResponse::Ok{}, 32768)}, "result ok", 200},
        {"a chunked reply over the bound",
         {"--chunked", "--body-file", replyFile(request.payload, RendezvousResponse::Ok{}, 32769)},
         "PairingError capacity", 200},
        // Were its body read, the exchange would wait for bytes that never come.
        {"a declared length over the bound", {"--declare", "40000", "--body-file", ok}, "PairingError unavailable",
         200},
        {"the digest of another request", {"--body-file", replyFile(other.payload, RendezvousResponse::Ok{})},
         "PairingError invalidProof", 200},
        {"a failure for another request",
         {"--body-file", replyFile(other.payload, RendezvousResponse::Failure{PairingError::denied})},
         "PairingError invalidProof", 200},
        {"no reply at all", {"--body-bytes", "12"}, "DecodingError", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new server and a new recorder for each case, so the counts below start from nothing.
        HTTPPeer peer(directory_, c.options);
        testing::RecordedEvents events;
        EXPECT_EQ(exchangeWith(peer, request), c.outcome);
        // Only the one request: a redirect is never followed.
        EXPECT_EQ(peer.lines("request").size(), 1u);
        auto recorded = events.events();
        // Stops the test here if there are not two events, since both are indexed below.
        ASSERT_EQ(recorded.size(), 2u);
        EXPECT_EQ(recorded[0].stage, AccessDiagnosticEvent::Stage::rendezvousRequest);
        EXPECT_EQ(recorded[1].outcome, c.outcome.starts_with("result") ? AccessDiagnosticEvent::Outcome::succeeded
                                                                         : AccessDiagnosticEvent::Outcome::failed);
        // The status is recorded for refused answers too, so a 200 with a bad body can be told
        // from a 500.
        EXPECT_EQ(recorded[1].httpStatus, c.httpStatus);
    }
}

TEST_F(RendezvousExchangeTest, TheSignedRequestIsPostedAsCanonicalJSONWithItsHeadersInOrder) {
    const auto request = openRequest();
    HTTPPeer peer(directory_, {"--body-file", replyFile(request.payload, RendezvousResponse::Ok{})});
    EXPECT_EQ(exchangeWith(peer, request), "result ok");
    // The server logs the length of the body it received, so this compares the posted bytes with
    // the canonical form.
    const auto size = PairingCrypto::canonicalJSON(request).size();
    EXPECT_EQ(peer.awaitLine("request"), "request POST /v3/rendezvous " + std::to_string(size));
    std::vector<std::string> ours;
    // Picks out only the headers under test, as an HTTP client also sends others such as Host. The
    // order of arrival is kept, so the comparison below checks the order too.
    for (const auto& line : peer.lines("header ")) {
        if (line.starts_with("header Content-Type") || line.starts_with("header Cache-Control") ||
            line.starts_with("header X-Vantely-Carriage"))
            ours.push_back(line);
    }
    EXPECT_EQ(ours, (std::vector<std::string>{"header Content-Type: application/json", "header Cache-Control: no-store",
                                              "header X-Vantely-Carriage: 1"}));
}

TEST_F(RendezvousExchangeTest, ARequestOverItsBoundIsNeverSent) {
    struct Case {
        std::size_t size;
        std::string outcome;
        std::size_t requests;
    };
    // The request bound is 16384 bytes: that size is sent, and one byte more fails with capacity
    // before anything reaches the server.
    const Case cases[] = {{16384, "result ok", 1}, {16385, "PairingError capacity", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        auto request = openRequest(c.size);
        // Confirms the name-length arithmetic first; without it a request of the wrong size could
        // pass for a bound that works.
        ASSERT_EQ(PairingCrypto::canonicalJSON(request).size(), c.size);
        HTTPPeer peer(directory_, {"--body-file", replyFile(request.payload, RendezvousResponse::Ok{})});
        testing::RecordedEvents events;
        EXPECT_EQ(exchangeWith(peer, request), c.outcome);
        // Waits for the log line only when a request is expected, because in the other case it
        // would never come.
        if (c.requests) {
            EXPECT_EQ(peer.awaitLine("request"), "request POST /v3/rendezvous " + std::to_string(c.size));
        }
        EXPECT_EQ(peer.lines("request").size(), c.requests);
        auto recorded = events.events();
        ASSERT_EQ(recorded.size(), 2u);
        // A request refused locally still leaves two events, but the second has no status because
        // there was no answer.
        EXPECT_EQ(recorded[1].httpStatus, c.requests ? std::optional<std::int64_t>(200) : std::nullopt);
    }
}

}  // namespace
}  // namespace vantely
