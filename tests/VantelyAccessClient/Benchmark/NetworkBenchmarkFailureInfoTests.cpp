/*
 * Checks how a thrown error is reduced to a classification with an optional system domain and
 * code, and how that result is written as JSON. The table tests pass an exception pointer to
 * `classifying` and compare the whole result, so a domain or code that should be absent is noticed
 * too. One source of errors is real: a refused connect on loopback, which supplies a genuine
 * system error. The last test encodes a result and decodes it again.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>
#include <system_error>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/Transport/URLLoadingError.hpp"

namespace vantely {
namespace {

using FailureClass = AccessDiagnosticEvent::Failure;
using SystemDomain = AccessDiagnosticEvent::SystemDomain;

/// What a TCP connect to a loopback port nobody listens on throws: the port
/// stays bound by an open socket that never listens, so no one else takes it.
std::exception_ptr refusedLoopbackConnect() {
    namespace ip = boost::asio::ip;
    boost::asio::io_context context;
    // Port 0 lets the system choose a free port, and this constructor opens and binds the socket
    // without listening. `holder` must stay open until the connect has been tried.
    ip::tcp::socket holder(context, ip::tcp::endpoint(ip::address_v4::loopback(), 0));
    ip::tcp::socket dialer(context);
    try {
        dialer.connect(holder.local_endpoint());
    } catch (const boost::system::system_error&) {
        // The exception pointer keeps the error alive after both sockets and the context are gone.
        return std::current_exception();
    }
    return nullptr;
}

TEST(NetworkBenchmarkFailureInfo, ClassifiesBenchmarkFailuresByCaseWithoutDomain) {
    struct Case {
        NetworkBenchmarkError error;
        FailureClass classification;
    };
    // Several errors share a class, so the error cannot be recovered from the result: a protocol
    // violation and an integrity failure both become `invalidFrame`, a limit and a busy peer both
    // `capacity`, and a changed path counts as `unavailable`.
    const Case cases[] = {
        {NetworkBenchmarkError::invalidLink, FailureClass::invalidLink},
        {NetworkBenchmarkError::expired, FailureClass::expired},
        {NetworkBenchmarkError::unavailable, FailureClass::unavailable},
        {NetworkBenchmarkError::timedOut, FailureClass::timedOut},
        {NetworkBenchmarkError::protocolViolation, FailureClass::invalidFrame},
        {NetworkBenchmarkError::integrity, FailureClass::invalidFrame},
        {NetworkBenchmarkError::limit, FailureClass::capacity},
        {NetworkBenchmarkError::busy, FailureClass::capacity},
        {NetworkBenchmarkError::pathChanged, FailureClass::unavailable},
        {NetworkBenchmarkError::cancelled, FailureClass::closed},
    };
    for (const auto& c : cases) {
        // Names the error in a failure message, as the loop would otherwise not show which row
        // failed.
        SCOPED_TRACE(caseName(c.error));
        auto info = NetworkBenchmarkFailureInfo::classifying(std::make_exception_ptr(NetworkBenchmarkFailure(c.error)));
        EXPECT_EQ(info, (NetworkBenchmarkFailureInfo{c.classification, std::nullopt, std::nullopt}));
    }
}

TEST(NetworkBenchmarkFailureInfo, ClassifiesOtherErrorsAsTheDiagnosticEventsDo) {
    struct Case {
        const char* label;
        std::exception_ptr error;
        NetworkBenchmarkFailureInfo expected;
    };
    // A cancelled task gives `closed`, just as the benchmark's own `cancelled` does. The other two
    // rows keep their origin: the refused connect its errno, the time-out its URL-loading code,
    // which also decides its class.
    const Case cases[] = {
        {"runtime cancellation",
         std::make_exception_ptr(runtime::TaskCancelled()),
         {FailureClass::closed, std::nullopt, std::nullopt}},
        {"refused TCP connect", refusedLoopbackConnect(), {FailureClass::transport, SystemDomain::posix, ECONNREFUSED}},
        {"URL-loading time-out",
         std::make_exception_ptr(std::system_error(make_error_code(URLLoadingError::timedOut))),
         {FailureClass::timedOut, SystemDomain::url, -1001}},
    };
    // Pins the Linux number, since the code in the result is a plain integer whose meaning depends
    // on the platform.
    static_assert(ECONNREFUSED == 111);
    for (const auto& c : cases) EXPECT_EQ(NetworkBenchmarkFailureInfo::classifying(c.error), c.expected) << c.label;
}

TEST(NetworkBenchmarkFailureInfo, WritesOnlyTheClassificationWithoutDomain) {
    const auto info = NetworkBenchmarkFailureInfo::classifying(
        std::make_exception_ptr(NetworkBenchmarkFailure(NetworkBenchmarkError::limit)));
    // Empty optionals are left out of the JSON and not written as null. The decoding below must
    // therefore take a missing domain and code as empty.
    EXPECT_EQ(coding::canonicalJSON(info), R"({"classification":"capacity"})");
    EXPECT_EQ(coding::decode<NetworkBenchmarkFailureInfo>(coding::encode(info)), info);
}

}  // namespace
}  // namespace vantely
