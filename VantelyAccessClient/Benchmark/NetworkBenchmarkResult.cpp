/*
 * Keeps the outcome of one benchmark test, which starts out as failed so that a test that stops
 * early cannot read as passed. A failure is written into the result in place, while the path check
 * only reads the stored snapshots and throws. All four snapshots therefore have to be filled in
 * before that check runs.
 */
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkErrorClassification.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

namespace vantely {

static_assert(defaults::benchmarkResultStatus == NetworkBenchmarkResult::failed,
              "a new result has failed until a test passes");

NetworkBenchmarkResult::NetworkBenchmarkResult(NetworkBenchmarkPath path, NetworkBenchmarkDate startedAt)
    : status(defaults::benchmarkResultStatus),
      stage(defaults::benchmarkResultStage),
      path_(path),
      startedAt_(startedAt) {}

void NetworkBenchmarkResult::recordFailure(const std::exception_ptr& failure, bool reachedValidation, double elapsed) {
    error = benchmarkError(failure);
    failureInfo = NetworkBenchmarkFailureInfo::classifying(failure);
    // Cancellation outranks the phase: a test cancelled after validation began is still
    // `cancelled`, not `failed`.
    if (*error == NetworkBenchmarkError::cancelled)
        status = cancelled;
    else
        status = reachedValidation ? failed : unavailable;
    elapsedMilliseconds = elapsed;
    // A set-up time already measured is kept. With set-up done at 120 ms and a failure at 900 ms
    // the result holds 120 and 900; a failure during set-up at 900 ms gives 900 for both.
    if (!setupMilliseconds) setupMilliseconds = elapsed;
}

namespace {

bool networkBenchmarkPathKept(NetworkBenchmarkPath path, const std::optional<NetworkBenchmarkSnapshot>& before,
                              const std::optional<NetworkBenchmarkSnapshot>& after) {
    // A missing snapshot counts as a changed path, since nothing then proves which road was used;
    // this test also guards the dereferences below.
    if (!before || !after || !before->traversal || !after->traversal) return false;
    // Growth is strict: relay bytes going from 1000 to 5000 with direct bytes still at 0 pass, but
    // unchanged relay bytes fail because nothing was seen to cross the relay.
    if (path == NetworkBenchmarkPath::relay)
        return !before->traversal->direct && !after->traversal->direct && after->directBytes == before->directBytes &&
               before->relayBytes < after->relayBytes;
    // Every path other than udp4 is taken as family 6 here, so the caller must let only relay,
    // udp4 and udp6 through.
    const std::int64_t family = path == NetworkBenchmarkPath::udp4 ? 4 : 6;
    return before->udpFamily == family && after->udpFamily == family && before->traversal->direct &&
           after->traversal->direct && after->relayBytes == before->relayBytes &&
           after->traversal->relayPacketsSent == before->traversal->relayPacketsSent &&
           before->directBytes < after->directBytes;
}

}  // namespace

void NetworkBenchmarkResult::checkPathUnchanged() const {
    if (path_ != NetworkBenchmarkPath::relay && path_ != NetworkBenchmarkPath::udp4 &&
        path_ != NetworkBenchmarkPath::udp6)
        return;
    if (!networkBenchmarkPathKept(path_, localBefore, localAfter) ||
        !networkBenchmarkPathKept(path_, remoteBefore, remoteAfter))
        throw NetworkBenchmarkFailure(NetworkBenchmarkError::pathChanged);
}

}  // namespace vantely
