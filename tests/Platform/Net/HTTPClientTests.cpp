// The HTTP client against hostile and well-behaved servers: Python's
// http.server on loopback, over TLS with a test authority the client trusts
// through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <future>

#include <thread>

#include <boost/system/system_error.hpp>

#include "Platform/Net/HTTP/HTTPClient.hpp"
#include "Platform/Net/HTTP/HTTPError.hpp"
#include "Platform/Net/HTTP/ServiceTarget.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "tests/Platform/Net/HTTPTLSFailure.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/HTTPPeer.hpp"
#include "tests/support/ScopedCertificateAuthority.hpp"

namespace vantely::net::http {
namespace {

using testing::HTTPPeer;
namespace asio = runtime::asio;
using namespace std::chrono_literals;

/// What a request came to: its status, declared length and body size, or
/// the code it failed with.
struct Outcome {
    // A failed exchange leaves 0 here even when a response head had arrived, so the over-limit
    // rows below expect 0 although the peer did answer.
    unsigned status = 0;
    std::optional<std::uint64_t> declaredLength;
    std::size_t bodySize = 0;
    boost::system::error_code failure;
};

// Gives an empty code when the URL is accepted, so a wrongly accepted URL shows up as a mismatch
// with urlRefused. Exceptions of other types pass through and fail the test.
boost::system::error_code refusalOf(const URL& url) {
    try {
        ServiceTarget::http(url);
    } catch (const boost::system::system_error& failure) {
        return failure.code();
    }
    return {};
}

class HTTPClientTest : public ::testing::Test {
protected:
    // Runs after the members are constructed, so authority_ has been given the path of ca.pem
    // before makeTestAuthority is called. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        ASSERT_TRUE(testing::makeTestAuthority(directory_, "localhost"));
    }

    // The 12 s request timeout and 20 s resource timeout are measured on the virtual clock, which
    // only a test's own advance() moves.
    HTTPClient client(std::size_t concurrentRequests = 2) const {
        return HTTPClient(thread_.executor(), HTTPClientOptions{virtualClock_.clock(), 12s, 20s, concurrentRequests});
    }

    // The URL must parse, because the result is dereferenced unchecked. The default body is two
    // bytes long, which is the 2 that ends the request lines expected from the peer.
    static HTTPRequest post(const std::string& url, std::string body = "{}") {
        return HTTPRequest{"POST", *URL::parse(url), {{"Content-Type", "application/json"}}, bytesOf(body)};
    }

    // Plain HTTP works here because the host is a loopback address. ServiceTarget::http refuses it
    // for other hosts.
    std::string local(const HTTPPeer& peer, const std::string& path = "/v1/pairing") const {
        return "http://127.0.0.1:" + std::to_string(peer.port()) + path;
    }

    /// Starts the request and, unless `bodyLimit` is absent, reads the body under it.
    Outcome exchange(HTTPRequest request, std::optional<std::size_t> bodyLimit) {
        // Declared outside the coroutine so that the client outlives the request running on it.
        auto http = client();
        try {
            // The coroutine reaches its captures through this temporary closure, which lives until
            // the end of the full expression. That is long enough because awaitOn returns only
            // with the coroutine's result.
            return testing::awaitOn(thread_.executor(), [&]() -> asio::awaitable<Outcome> {
                std::unique_ptr<HTTPResponse> response = co_await http.start(std::move(request));
                Outcome outcome{response->status(), response->declaredLength(), 0, {}};
                // Without a limit the response is dropped with its body unread, so an oversized
                // declared length alone causes no error.
                if (bodyLimit) {
                    Bytes body = co_await response->readBody(*bodyLimit);
                    outcome.bodySize = body.size();
                }
                co_return outcome;
            }());
        } catch (const boost::system::system_error& failure) {
            // Whatever the coroutine had filled in before the failure is lost, and the code stands
            // alone.
            return Outcome{0, std::nullopt, 0, failure.code()};
        }
    }

    // The order of these members matters. authority_ takes its path from directory_, and thread_
    // comes last so that it is destroyed first, ahead of the clock that work on it uses.
    testing::TemporaryDirectory directory_;
    testing::ScopedCertificateAuthority authority_{directory_.file("ca.pem")};
    runtime::VirtualClock virtualClock_;
    // Mutable because the const client() needs the thread's executor.
    mutable testing::PeerThread thread_;
};

TEST(HTTPTargetTest, OnlyHTTPSOrPlainLoopbackURLsMayBeRequested) {
    struct Case {
        const char* url;
        bool accepted;
        std::uint16_t port;
        const char* resource;
    };
    const Case cases[] = {
        {"https://service.example/v1/pairing", true, 443, "/v1/pairing"},
        {"http://127.0.0.1:8080/v1/pairing", true, 8080, "/v1/pairing"},
        {"http://localhost/", true, 80, "/"},
        {"http://[::1]:9/x?y", true, 9, "/x?y"},
        {"http://service.example/v1/pairing", false, 0, ""},
        {"http://10.0.0.1/", false, 0, ""},
        {"wss://service.example/", false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = URL::parse(c.url);
        // Refused URLs must parse too, so that the refusal comes from ServiceTarget and not from
        // the parser.
        ASSERT_TRUE(url);
        if (!c.accepted) {
            EXPECT_EQ(refusalOf(*url), make_error_code(HTTPError::urlRefused));
            continue;
        }
        auto target = ServiceTarget::http(*url);
        EXPECT_EQ(target.port, c.port);
        EXPECT_EQ(target.resource, c.resource);
    }
}

TEST_F(HTTPClientTest, TheHeadComesFirstAndTheBodyIsBoundedApartFromItsDeclaredLength) {
    struct Case {
        const char* label;
        std::vector<std::string> options;
        std::optional<std::size_t> bodyLimit;
        Outcome expected;
    };
    // The limit of 262144 bytes is 256 * 1024, and 262145 is the first size beyond it. A chunked
    // response declares no length, so its limit has to be enforced on the bytes that arrive. In
    // the last row the body ends at the 10 declared bytes, far below the limit, and the surplus is
    // not counted.
    const Case cases[] = {
        {"declared too long, body never read", {"--body-bytes", "262145"}, std::nullopt, {200, 262145, 0, {}}},
        {"exactly the limit", {"--body-bytes", "262144"}, 262144, {200, 262144, 262144, {}}},
        {"one byte over the limit", {"--body-bytes", "262145"}, 262144,
         {0, std::nullopt, 0, make_error_code(HTTPError::bodyTooLarge)}},
        {"chunked, exactly the limit", {"--chunked", "--body-bytes", "262144"}, 262144, {200, std::nullopt, 262144, {}}},
        {"chunked, one byte over", {"--chunked", "--body-bytes", "262145"}, 262144,
         {0, std::nullopt, 0, make_error_code(HTTPError::bodyTooLarge)}},
        {"declared short, sent long", {"--declare", "10", "--body-bytes", "262145"}, 262144, {200, 10, 10, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new peer for each case means that the request line awaited below belongs to this case.
        HTTPPeer peer(directory_, c.options);
        auto outcome = exchange(post(local(peer)), c.bodyLimit);
        EXPECT_EQ(outcome.failure, c.expected.failure);
        EXPECT_EQ(outcome.status, c.expected.status);
        EXPECT_EQ(outcome.declaredLength, c.expected.declaredLength);
        EXPECT_EQ(outcome.bodySize, c.expected.bodySize);
        EXPECT_EQ(peer.awaitLine("request"), "request POST /v1/pairing 2");
    }
}

TEST_F(HTTPClientTest, ARedirectIsTheResponseAndItsLocationIsNeverRequested) {
    // Started first because its port goes into the other peer's Location.
    HTTPPeer elsewhere(directory_, {});
    HTTPPeer redirecting(directory_, {"--status", "302", "--location", local(elsewhere, "/elsewhere")});
    auto outcome = exchange(post(local(redirecting)), 1024);
    EXPECT_EQ(outcome.failure, boost::system::error_code());
    EXPECT_EQ(outcome.status, 302u);
    EXPECT_EQ(redirecting.lines("request").size(), 1u);
    // A client that followed the location would have made this request before exchange() returned,
    // so an empty list is conclusive here.
    EXPECT_TRUE(elsewhere.lines("request").empty());
}

TEST_F(HTTPClientTest, ASilentServerTimesOutOnTheInjectedClock) {
    struct Case {
        const char* label;
        runtime::Clock::duration requestTimeout;
        runtime::Clock::duration resourceTimeout;
        runtime::Clock::duration advance;
    };
    // In each row the first advance reaches just one of the two deadlines: 12 s meets the request
    // timeout but not the 20 s resource timeout, and 20 s meets the resource timeout but not the
    // 30 s request timeout.
    const Case cases[] = {{"no progress", 12s, 20s, 12s}, {"no end", 30s, 20s, 20s}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HTTPPeer peer(directory_, {"--silent"});
        HTTPClient http(thread_.executor(), HTTPClientOptions{virtualClock_.clock(), c.requestTimeout, c.resourceTimeout, 2});
        auto request = runtime::spawn(thread_.executor(), [&]() -> asio::awaitable<void> {
            std::unique_ptr<HTTPResponse> response = co_await http.start(post(local(peer)));
        });
        peer.awaitLine("request");
        // Both deadlines sleep before time moves.
        while (virtualClock_.sleeperCount() < 2) std::this_thread::yield();
        auto ending = asio::co_spawn(thread_.executor(), request.value(), asio::use_future);
        // A deadline re-armed just after the peer saw the request may only
        // start sleeping after an advance: time moves on until one fires.
        do {
            // The 20 ms wait is real time, in which the executor's thread can react to the
            // advance. A second round of the first row brings the clock to 24 s, past both
            // deadlines, and the expected code is still timedOut.
            virtualClock_.advance(c.advance);
        } while (ending.wait_for(20ms) != std::future_status::ready);
        try {
            ending.get();
            ADD_FAILURE() << "no timeout";
        } catch (const boost::system::system_error& failure) {
            EXPECT_EQ(failure.code(), make_error_code(HTTPError::timedOut));
        }
    }
}

TEST_F(HTTPClientTest, RequestsBeyondTheLimitWaitForOneToEnd) {
    HTTPPeer peer(directory_, {"--silent"});
    auto http = client(2);
    auto request = [&](int number) {
        // The number is copied because the parameter is gone once request() returns, while the
        // client and the peer outlive the tasks.
        return runtime::spawn(thread_.executor(), [&http, &peer, this, number]() -> asio::awaitable<void> {
            std::unique_ptr<HTTPResponse> response =
                co_await http.start(post(local(peer, "/" + std::to_string(number))));
        });
    };
    // Returns only when the cancelled task has ended, so its coroutine has unwound before the next
    // step begins.
    auto ended = [&](const runtime::Task<void>& task) {
        task.cancel();
        EXPECT_THROW(asio::co_spawn(thread_.executor(), task.value(), asio::use_future).get(), runtime::TaskCancelled);
    };
    auto first = request(1);
    peer.awaitLine("request POST /1");
    auto second = request(2);
    peer.awaitLine("request POST /2");
    // Both slots are taken: the third waits, and gives its place up when cancelled.
    ended(request(3));
    ended(first);
    // The second request still holds its slot, so this one can start only in the slot the first
    // gave up.
    auto fourth = request(4);
    EXPECT_EQ(peer.awaitLine("request POST /4"), "request POST /4 2");
    // A third request that had kept its place could have taken the freed slot and shown up here.
    EXPECT_TRUE(peer.lines("request POST /3").empty());
    // The remaining tasks refer to the client and the peer, so they are ended before those go out
    // of scope.
    ended(second);
    ended(fourth);
}

TEST_F(HTTPClientTest, HTTPSVerifiesTheServersAuthorityAndName) {
    testing::TemporaryDirectory other;
    ASSERT_TRUE(testing::makeTestAuthority(other, "other.example"));
    HTTPPeer named(directory_, {"--body-bytes", "5"}, std::pair(directory_.file("server.pem"), directory_.file("server-key.pem")));
    HTTPPeer misnamed(directory_, {"--body-bytes", "5"}, std::pair(other.file("server.pem"), other.file("server-key.pem")));
    // The host is chosen apart from the port, so one peer can be dialled under a name its
    // certificate holds and under one it lacks.
    auto url = [](const HTTPPeer& peer, const std::string& host) {
        return "https://" + host + ":" + std::to_string(peer.port()) + "/v1/pairing";
    };

    auto outcome = exchange(post(url(named, "localhost")), 16);
    EXPECT_EQ(outcome.failure, boost::system::error_code());
    EXPECT_EQ(outcome.bodySize, 5u);

    // Another authority's certificate names other.example and 127.0.0.1.
    testing::ScopedCertificateAuthority trustingOther(other.file("ca.pem"));
    // This success shows that the other authority is trusted, which leaves the name as the reason
    // for the next failure.
    EXPECT_EQ(exchange(post(url(misnamed, "127.0.0.1")), 16).failure, boost::system::error_code());
    EXPECT_TRUE(isTLSFailure(exchange(post(url(misnamed, "localhost")), 16).failure));
    // The first authority is no longer trusted.
    EXPECT_TRUE(isTLSFailure(exchange(post(url(named, "localhost")), 16).failure));
}

}  // namespace
}  // namespace vantely::net::http
