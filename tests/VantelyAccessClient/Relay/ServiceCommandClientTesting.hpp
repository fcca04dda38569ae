#pragma once

// What the tests of the service's command clients (the pairing and the
// sharing transport) share: the table of base URLs they accept, and a
// fixture that runs a client against hostile HTTP servers (Python's
// http.server) on loopback and names how each send ended.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Net/HTTP/HTTPError.hpp"
#include "Platform/Settings/ProcessServiceSettings.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnosticEvent.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Transport/DiagnosticsTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/HTTPPeer.hpp"

namespace vantely::testing {

struct ServiceBaseCase {
    std::string url;
    bool allowLocalHTTP;
    bool accepted;
};

/// Base URLs and whether a client of the service takes them: https to the
/// service's own host on its default port, or plain http to a loopback host
/// when local HTTP is allowed; never a user, query, fragment or other path.
inline std::vector<ServiceBaseCase> serviceBaseCases() {
    const std::string service = settings::processServiceSettings().serviceHost;
    return {
        {"https://" + service, false, true},
        {"https://" + service + "/", false, true},
        {"https://" + service + ":443/", false, true},
        {"https://" + service + ":8443/", false, false},
        {"https://" + service + ":8443/", true, false},
        {"https://" + service + "/v1", false, false},
        {"https://" + service + "/?a=1", false, false},
        {"https://" + service + "/#top", false, false},
        {"https://user@" + service + "/", false, false},
        {"https://user:secret@" + service + "/", false, false},
        {"https://other.example/", false, false},
        {"https://localhost:8443/", true, false},
        {"https://127.0.0.1/", true, false},
        {"http://" + service + "/", true, false},
        {"http://localhost:8080", false, false},
        {"http://localhost:8080", true, true},
        {"http://127.0.0.1", true, true},
        {"http://127.0.0.1:8080/", true, true},
        {"http://[::1]/", true, true},
        {"http://192.168.1.20:8080/", true, false},
        {"http://127.0.0.1:8080/", false, false},
        {"ws://127.0.0.1:8080/", true, false},
    };
}

/// "accepted", or the case name of the PairingError with which `build` refused.
inline std::string verdictOn(const std::function<void()>& build) {
    try {
        build();
        return "accepted";
    } catch (const PairingFailure& failure) {
        return failure.what();
    }
}

/// A command client of the service (`Transport` with `live` and `send`) run
/// against scripted HTTP servers; its replies are `Reply`s answering `Command`s.
template <class Transport, class Command, class Reply>
class ServiceCommandClientTest : public ::testing::Test {
protected:
    /// A file holding the canonical JSON of `reply`, padded with spaces to `size` bytes when given.
    std::string replyFile(const Reply& reply, std::optional<std::size_t> size = std::nullopt) {
        std::string text = coding::canonicalJSON(reply);
        if (size) text.resize(*size, ' ');
        auto path = directory_.file("reply-" + std::to_string(++replies_) + ".json");
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    Transport transportTo(const HTTPPeer& peer) {
        return Transport::live(*URL::parse("http://127.0.0.1:" + std::to_string(peer.port())), true,
                               thread_.executor());
    }

    /// "reply N" with the case index of the reply, or how the send failed.
    std::string send(const Transport& transport, Command command) {
        try {
            Reply reply = awaitOn(thread_.executor(), transport.send(std::move(command)));
            return replyOutcome(reply);
        } catch (const PairingFailure& failure) {
            return std::string("PairingError ") + failure.what();
        } catch (const coding::DecodingError&) {
            return "DecodingError";
        } catch (const boost::system::system_error& failure) {
            return "system_error " + failure.code().message();
        }
    }

    static std::string replyOutcome(const Reply& reply) { return "reply " + std::to_string(reply.value.index()); }

    /// Sends `command` to servers that answer with a redirect, another
    /// status, a body over the bound (declared, merely announced, or
    /// chunked), a body of exactly the bound, a failure and no reply: each
    /// fails as its kind, with one request to `path` and one `stage` span
    /// carrying the status.
    void expectHostileAnswersFailAsTheirKind(const Command& command, const std::string& path,
                                             AccessDiagnosticEvent::Stage stage, const Reply& ok,
                                             const Reply& denied) {
        const auto okFile = replyFile(ok);
        const auto accepted = replyOutcome(ok);
        struct Case {
            const char* label;
            std::vector<std::string> options;
            std::string outcome;
            std::optional<std::int64_t> httpStatus;
        };
        const Case cases[] = {
            {"a redirect", {"--status", "301", "--location", "/elsewhere", "--body-file", okFile},
             "PairingError unavailable", 301},
            {"another redirect", {"--status", "302", "--location", "/elsewhere", "--body-file", okFile},
             "PairingError unavailable", 302},
            {"another status", {"--status", "503", "--body-file", okFile}, "PairingError unavailable", 503},
            {"a declared length over the bound", {"--body-bytes", "262145"}, "PairingError unavailable", 200},
            // Reading the short body would wait for bytes that never come.
            {"an announced length over the bound", {"--declare", "262145", "--body-file", okFile},
             "PairingError unavailable", 200},
            {"a chunked body over the bound", {"--chunked", "--body-bytes", "262145"}, "PairingError capacity", 200},
            {"a reply of exactly the bound", {"--body-file", replyFile(ok, 262144)}, accepted, 200},
            {"a chunked reply of exactly the bound", {"--chunked", "--body-file", replyFile(ok, 262144)}, accepted,
             200},
            {"a failure reply", {"--body-file", replyFile(denied)}, "PairingError denied", 200},
            {"no reply at all", {"--body-bytes", "12"}, "DecodingError", 200},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.label);
            HTTPPeer peer(directory_, c.options);
            RecordedEvents events;
            EXPECT_EQ(send(transportTo(peer), command), c.outcome);
            // Only the one request: a redirect is never followed.
            EXPECT_EQ(peer.lines("request").size(), 1u);
            EXPECT_EQ(peer.awaitLine("request").rfind("request POST " + path + " ", 0), 0u);
            EXPECT_EQ(peer.awaitLine("header Content-Type"), "header Content-Type: application/json");
            EXPECT_EQ(peer.awaitLine("header Cache-Control"), "header Cache-Control: no-store");
            auto recorded = events.events();
            ASSERT_EQ(recorded.size(), 2u) << events.summary();
            EXPECT_EQ(recorded[0].stage, stage);
            EXPECT_EQ(recorded[1].stage, stage);
            EXPECT_EQ(recorded[1].outcome, c.outcome == accepted ? AccessDiagnosticEvent::Outcome::succeeded
                                                                 : AccessDiagnosticEvent::Outcome::failed);
            EXPECT_EQ(recorded[1].httpStatus, c.httpStatus);
        }
    }

    /// A command whose body is exactly the bound is sent to `path`; one byte
    /// more fails with `capacity` before anything is sent.
    void expectCommandsBoundedBeforeSending(const std::function<Command(std::size_t)>& commandOfSize,
                                            std::size_t bound, const std::string& path, const Reply& ok) {
        const auto okFile = replyFile(ok);
        struct Case {
            std::size_t size;
            std::string outcome;
            std::size_t requests;
        };
        const Case cases[] = {{bound, replyOutcome(ok), 1}, {bound + 1, "PairingError capacity", 0}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.size);
            auto command = commandOfSize(c.size);
            ASSERT_EQ(coding::canonicalJSON(command).size(), c.size);
            HTTPPeer peer(directory_, {"--body-file", okFile});
            EXPECT_EQ(send(transportTo(peer), command), c.outcome);
            if (c.requests) {
                EXPECT_EQ(peer.awaitLine("request"), "request POST " + path + " " + std::to_string(c.size));
            }
            EXPECT_EQ(peer.lines("request").size(), c.requests);
        }
    }

    TemporaryDirectory directory_;
    int replies_ = 0;
    PeerThread thread_;
};

}  // namespace vantely::testing
