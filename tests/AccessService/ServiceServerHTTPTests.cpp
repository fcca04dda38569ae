/*
 * Runs a real service server on loopback and checks what outside clients see of it: curl for
 * routes, body bounds and connection reuse, openssl for the protocol version. The request tests
 * build an EchoRoutes, hand its routes to a ServiceServerHarness and compare the status and body
 * that come back. The last test calls the server's start directly, because there the refusal
 * itself is the result. Cases sit in tables and run under SCOPED_TRACE, so a failure names its
 * row.
 */
#include <gtest/gtest.h>

#include "tests/AccessService/ServiceServerHarness.hpp"
#include "tests/support/OpenDescriptors.hpp"

namespace vantely::testing {
namespace {

// One request and the answer it must get. With no curlOptions curl sends a GET, which is how the
// wrong-method and missing-upgrade rows are made; --data-binary turns the request into a POST.
struct HTTPServerCase {
    const char* label;
    std::string path;
    std::vector<std::string> curlOptions;
    std::string status;
    std::string body;
};

TEST(ServiceServerHTTP, AnswersCurlOverTLS13ByRouteMethodAndSize) {
    // Counted before the server exists, and the inner block destroys the server before the count
    // is compared again below.
    auto socketsBefore = openSocketCount();
    {
        EchoRoutes echo;
        ServiceServerHarness server(echo.routes());
        // The two sides of the bound: 1024 bytes must be echoed, 1025 must be refused with 413.
        std::string fits(EchoRoutes::maximumBytes, 'a');
        std::string over(EchoRoutes::maximumBytes + 1, 'b');
        server.directory().write("fits", fits);
        server.directory().write("over", over);
        std::string large(EchoRoutes::maximumLargeBytes, 'l');
        server.directory().write("large", large);
        // The leading @ makes curl read the body from a file. The 1 MiB body has to go this way,
        // as Linux does not accept a single argument that long.
        std::string largeFile = "@" + server.directory().file("large");
        std::string fitsFile = "@" + server.directory().file("fits");
        std::string overFile = "@" + server.directory().file("over");
        // Socket indexes run from 0 to 3, so /echo/4 is the first one out of range. An empty
        // "Expect:" removes that header, so curl sends the body without waiting for a go-ahead.
        // The 9000 padding bytes alone exceed the 8192 of the header bound.
        const std::vector<HTTPServerCase> cases{
            {"a post within the bound is echoed", "/echo", {"--data-binary", "hello"}, "200", "hello"},
            {"a body of exactly the bound", "/echo", {"--data-binary", fitsFile}, "200", fits},
            {"a chunked body within the bound", "/echo",
             {"-H", "Transfer-Encoding: chunked", "--data-binary", "chunks"}, "200", "chunks"},
            {"a body of many reads", "/echo-large", {"--data-binary", largeFile}, "200", large},
            {"a chunked body of many reads", "/echo-large",
             {"-H", "Transfer-Encoding: chunked", "--data-binary", largeFile}, "200", large},
            {"a body over the bound, announced", "/echo", {"--data-binary", overFile}, "413", ""},
            {"a body over the bound, sent at once", "/echo", {"-H", "Expect:", "--data-binary", overFile}, "413", ""},
            {"a chunked body over the bound", "/echo",
             {"-H", "Transfer-Encoding: chunked", "--data-binary", overFile}, "413", ""},
            {"a post without a length", "/echo", {"-X", "POST"}, "411", ""},
            {"an unknown path", "/nowhere", {"--data-binary", "x"}, "404", ""},
            {"a query after a known path", "/echo?x=1", {"--data-binary", "x"}, "404", ""},
            {"the wrong method", "/echo", {}, "405", ""},
            {"a post to a socket path", "/echo/1", {"--data-binary", "x"}, "405", ""},
            {"a socket path without an upgrade", "/echo/1", {}, "400", ""},
            {"a socket index out of range", "/echo/4", {}, "404", ""},
            {"a socket index with a leading zero", "/echo/01", {}, "404", ""},
            {"HTTP/1.0", "/echo", {"--http1.0", "--data-binary", "x"}, "505", ""},
            {"a header block over 8 KiB", "/echo",
             {"-H", "X-Padding: " + std::string(9000, 'p'), "--data-binary", "x"}, "431", ""},
        };
        for (const auto& test : cases) {
            SCOPED_TRACE(test.label);
            auto result = server.curl(test.path, test.curlOptions);
            EXPECT_EQ(result.status, test.status);
            // The harness removes curl's output file before each run, so an empty body here can't
            // be hidden by the previous row's answer.
            EXPECT_EQ(result.body, test.body);
        }
    }
    EXPECT_TRUE(serverEventually([&] { return openSocketCount() == socketsBefore; }));
}

TEST(ServiceServerHTTP, KeepsOneConnectionAliveAcrossRequests) {
    EchoRoutes echo;
    ServiceServerHarness server(echo.routes());
    std::vector<std::string> command{"curl"};
    for (std::string body : {"one", "two"}) {
        // Both transfers must run in one curl process, since connections are reused only within
        // it. --next starts a fresh set of options, which is why the loop repeats them all for the
        // second body.
        if (body == "two") command.push_back("--next");
        command.insert(command.end(), {"-sS", "--noproxy", "*", "--tlsv1.3", "--cacert", server.caFile(), "--resolve",
                                       std::string(ServiceServerHarness::hostName) + ":" +
                                           std::to_string(server.port()) + ":127.0.0.1",
                                       "-w", "%{http_code}:%{num_connects} ", "--data-binary", body,
                                       server.url("/echo")});
    }
    // The second transfer made no connection of its own: it reused the first's.
    EXPECT_EQ(runProcess(command).output, "one200:1 two200:0 ");
}

TEST(ServiceServerHTTP, RefusesTLSOlderThan13) {
    EchoRoutes echo;
    ServiceServerHarness server(echo.routes());
    std::string address = "127.0.0.1:" + std::to_string(server.port());
    auto old = runProcess({"openssl", "s_client", "-connect", address, "-servername", ServiceServerHarness::hostName,
                           "-tls1_2", "-CAfile", server.caFile()});
    EXPECT_NE(old.exitCode, 0);
    // Without -verify_return_error, s_client carries on after a failed certificate check, and the
    // zero exit code would say nothing about the chain.
    auto current = runProcess({"openssl", "s_client", "-connect", address, "-servername",
                               ServiceServerHarness::hostName, "-tls1_3", "-CAfile", server.caFile(),
                               "-verify_return_error"});
    EXPECT_EQ(current.exitCode, 0);
    EXPECT_NE(current.output.find("TLSv1.3"), std::string::npos);
}

TEST(ServiceServerHTTP, AnswersPlainHTTPOnLoopback) {
    EchoRoutes echo;
    ServiceServerHarness server(echo.routes(), ServerHarnessSetup::plain());
    auto result = server.curl("/echo", {"--data-binary", "plain"});
    EXPECT_EQ(result.status, "200");
    EXPECT_EQ(result.body, "plain");
}

TEST(ServiceServerHTTP, RefusesToStartWhatItCannotServeSafely) {
    struct StartCase {
        const char* label;
        std::vector<service::ListenAddress> listen;
        // Empty means the server is asked to serve without TLS.
        std::optional<service::ServerCertificateFiles> certificate;
        // A part of the expected error text, not the whole of it.
        std::string message;
    };
    TemporaryDirectory directory;
    directory.write("garbage.pem", "not a certificate");
    // Port 0 leaves the choice of port to the system, so no row depends on a particular port being
    // free.
    const std::vector<StartCase> cases{
        {"plain on a public address", {{"198.20.0.1", 0}}, std::nullopt, "loopback addresses only"},
        {"plain on every address", {{"0.0.0.0", 0}}, std::nullopt, "loopback addresses only"},
        {"plain with one public address among loopback ones", {{"127.0.0.1", 0}, {"::", 0}}, std::nullopt,
         "loopback addresses only"},
        {"a host name instead of an address", {{"localhost", 0}}, std::nullopt, "not a numeric address"},
        {"no address", {}, std::nullopt, "no address"},
        {"a missing certificate", {{"127.0.0.1", 0}},
         service::ServerCertificateFiles{directory.file("absent.pem"), directory.file("absent-key.pem")},
         "cannot use the certificate chain"},
        {"a certificate file that is none", {{"127.0.0.1", 0}},
         service::ServerCertificateFiles{directory.file("garbage.pem"), directory.file("garbage.pem")},
         "cannot use the certificate chain"},
    };
    PeerThread thread;
    for (const auto& test : cases) {
        SCOPED_TRACE(test.label);
        service::ServerConfiguration configuration{test.listen, test.certificate, {}};
        try {
            service::ServiceServer::start(thread.executor(), configuration, {}, runtime::Clock::continuous());
            // Reached only when start did not throw. The failure is not fatal, so the remaining
            // rows still run.
            ADD_FAILURE() << "started";
        } catch (const service::ServerStartError& error) {
            EXPECT_NE(std::string(error.what()).find(test.message), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace vantely::testing
