#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Coding/FieldList.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkDate.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkRouting.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTransfer.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkSnapshot.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"
#include "VantelyAccessClient/Routes/NetworkBenchmarkTCPDiagnostics.hpp"

namespace vantely {

/// The outcome of one benchmark test: whether it passed, where it stopped
/// and why, its timings, transfers and the four snapshots of the two ends.
/// The path and start are fixed when it is made; the test fills in the rest
/// as it goes. JSON keys are the field names; absent optionals are left out,
/// everything else is required when decoding.
class NetworkBenchmarkResult {
public:
    /// The status texts: all phases completed; a failure once path validation
    /// began, or a refused run (the initial value); disabled by the test
    /// settings of either end; a failure before path validation; cancelled.
    static constexpr std::string_view passed = "passed";
    static constexpr std::string_view failed = "failed";
    static constexpr std::string_view skipped = "skipped";
    static constexpr std::string_view unavailable = "unavailable";
    static constexpr std::string_view cancelled = "cancelled";

    /// A new result: status "failed", stage "connecting", no ping times and
    /// every optional field absent.
    NetworkBenchmarkResult(NetworkBenchmarkPath path, NetworkBenchmarkDate startedAt);

    NetworkBenchmarkPath path() const { return path_; }
    NetworkBenchmarkDate startedAt() const { return startedAt_; }

    /// Records a failure in place: its benchmark case, its classification
    /// (made from `error` itself, not from that case), the status it leaves
    /// (cancelled; failed once the path validation was reached, else
    /// unavailable), the elapsed time and, when not yet set, the set-up time
    /// as that same time. The stage and the measurements stay.
    void recordFailure(const std::exception_ptr& error, bool reachedValidation, double elapsedMilliseconds);

    /// For relay, udp4 and udp6, fails with pathChanged unless, on both ends,
    /// the before and after snapshots carry traversal metrics and show the
    /// measurement on the tested road only: a UDP path direct, of its
    /// family, with direct bytes grown and nothing more over the relay; the
    /// relay path never direct, with relay bytes grown and no direct bytes.
    /// Other paths pass.
    void checkPathUnchanged() const;

    std::string status;
    std::optional<NetworkBenchmarkError> error;
    std::optional<NetworkBenchmarkFailureInfo> failureInfo;
    /// Discovery and dials of the direct TCP paths.
    std::optional<NetworkBenchmarkTCPDiagnostics> tcpDiagnostics;
    /// The controller's test settings for this test.
    std::optional<TransportTestPolicy> testPolicy;
    /// The host's, as its last snapshot gave them.
    std::optional<TransportTestPolicy> hostTestPolicy;
    /// The last stage the test entered.
    std::string stage;
    /// From the start of the test to the end of its route, authentication and
    /// path validation.
    std::optional<double> setupMilliseconds;
    std::optional<double> elapsedMilliseconds;
    std::vector<double> idleRTTMilliseconds;
    std::optional<NetworkBenchmarkTransfer> upload;
    std::optional<NetworkBenchmarkTransfer> download;
    /// The controller's and the host's snapshots before and after the transfers.
    std::optional<NetworkBenchmarkSnapshot> localBefore;
    std::optional<NetworkBenchmarkSnapshot> localAfter;
    std::optional<NetworkBenchmarkSnapshot> remoteBefore;
    std::optional<NetworkBenchmarkSnapshot> remoteAfter;
    std::optional<NetworkBenchmarkRouting> routing;

    friend bool operator==(const NetworkBenchmarkResult&, const NetworkBenchmarkResult&) = default;
    static constexpr auto codingFields() {
        using R = NetworkBenchmarkResult;
        using coding::field;
        return std::tuple{field("path", &R::path_),
                          field("startedAt", &R::startedAt_),
                          field("status", &R::status),
                          field("error", &R::error),
                          field("failureInfo", &R::failureInfo),
                          field("tcpDiagnostics", &R::tcpDiagnostics),
                          field("testPolicy", &R::testPolicy),
                          field("hostTestPolicy", &R::hostTestPolicy),
                          field("stage", &R::stage),
                          field("setupMilliseconds", &R::setupMilliseconds),
                          field("elapsedMilliseconds", &R::elapsedMilliseconds),
                          field("idleRTTMilliseconds", &R::idleRTTMilliseconds),
                          field("upload", &R::upload),
                          field("download", &R::download),
                          field("localBefore", &R::localBefore),
                          field("localAfter", &R::localAfter),
                          field("remoteBefore", &R::remoteBefore),
                          field("remoteAfter", &R::remoteAfter),
                          field("routing", &R::routing)};
    }

private:
    // Decoding starts from an empty value and fills every field in.
    friend struct coding::Codec<NetworkBenchmarkResult>;
    NetworkBenchmarkResult() = default;

    NetworkBenchmarkPath path_ = NetworkBenchmarkPath::relay;
    NetworkBenchmarkDate startedAt_;
};

}  // namespace vantely
