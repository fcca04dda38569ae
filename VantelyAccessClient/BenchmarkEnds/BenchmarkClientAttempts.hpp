#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string_view>

#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkFailureInfo.hpp"
#include "VantelyAccessClient/Routes/NetworkBenchmarkTCPDiagnostics.hpp"
#include "VantelyAccessProtocol/AccessRoute.hpp"

namespace vantely {

/// How one peer-channel handshake ended: nothing failed on success; else the
/// thrown error's classification and the last network-level failure the
/// connection saw. The time covers the whole handshake race.
struct BenchmarkHandshakeAttempt {
    std::optional<NetworkBenchmarkFailureInfo> failure{};
    std::optional<NetworkBenchmarkFailureInfo> networkFailure{};
    double elapsedMilliseconds = 0;
};

/// Told once per handshake, after it ended and before the channel is handed
/// out or its error thrown.
using BenchmarkAttemptRecorder = std::function<void(const BenchmarkHandshakeAttempt&)>;

/// A local candidate's attempt: family 4 for a numeric IPv4 address, else 6
/// (IPv6 literals and names alike); no NAT64.
NetworkBenchmarkTCPDiagnostics::Attempt localTCPAttempt(std::int64_t candidateIndex, std::string_view address,
                                                        const BenchmarkHandshakeAttempt& attempt);
/// A mapped candidate's attempt: family 6 through NAT64, else the
/// candidate's own family, 4 when its address is no numeric literal.
NetworkBenchmarkTCPDiagnostics::Attempt mappedTCPAttempt(std::int64_t candidateIndex,
                                                         const DirectRouteCandidate& candidate, bool usesNAT64,
                                                         const BenchmarkHandshakeAttempt& attempt);
/// A mapped candidate's attempt that ended with `error` before any
/// handshake recorded it: the candidate's own family, no dial target.
NetworkBenchmarkTCPDiagnostics::Attempt mappedTCPUnrecordedAttempt(std::int64_t candidateIndex,
                                                                   const DirectRouteCandidate& candidate,
                                                                   double elapsedMilliseconds,
                                                                   const std::exception_ptr& error);

}  // namespace vantely
