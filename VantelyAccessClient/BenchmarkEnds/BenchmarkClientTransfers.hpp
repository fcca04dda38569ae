#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPings.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkReader.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkWriter.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkTransfer.hpp"

// The controller's two measured transfers over a test's channel. Neither
// records anything; the test's phases record what they throw.

namespace vantely {

/// Streams `count` payload bytes and the closing `finish` (the caller has
/// sent `upload`) while a receiver accounts the host's pongs in `pings` and
/// reads its `received`. Returns the digest both ends agree on, in 64
/// lower-case hexadecimal digits. Fails with integrity when the host counts
/// otherwise, reports another digest or answers while a probe is pending;
/// with protocolViolation for payload from the host or an unexpected
/// message; else with the first failure of either side. On any failure
/// `onFailure` (closing the channel) runs first, so the other side ends
/// promptly; both have ended when this returns.
runtime::asio::awaitable<std::string> uploadPayload(std::int64_t count, std::shared_ptr<BenchmarkWriter> writer,
                                                    std::shared_ptr<BenchmarkReader> reader,
                                                    std::shared_ptr<BenchmarkPings> pings,
                                                    std::function<void()> onFailure);

/// Asks the host for `count` payload bytes, hashing and counting them and
/// probing the latency after a payload frame at most every 100 ms (on
/// `clock`); ends once the host's matching `received` and every probe's pong
/// have come, with `downloadComplete`. Fails with limit for payload past
/// `count` or after `received`; with integrity for a `received` early, twice
/// or with another count or digest; with protocolViolation for any other
/// message.
runtime::asio::awaitable<NetworkBenchmarkTransfer> measureDownload(std::int64_t count, BenchmarkReader& reader,
                                                                   BenchmarkWriter& writer, runtime::Clock clock);

}  // namespace vantely
