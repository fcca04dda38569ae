#pragma once

#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkMessage.hpp"
#include "VantelyAccessClient/BenchmarkEnds/BenchmarkClientPhases.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSConnection.hpp"

namespace vantely {

/// The longest a test's channel stays usable.
inline constexpr std::chrono::seconds benchmarkClientChannelLimit{175};

/// Starts path validation on an authenticated channel: arms its deadline at
/// the smaller of `linkLifetime` and benchmarkClientChannelLimit from now,
/// gives `test` the channel's reader, writer, snapshot and closing, enters
/// "path-validation", sends the hello and returns the host's answer. Payload
/// instead of a message is a protocol violation; the hello counts as sent
/// (validation reached) once this is called.
runtime::asio::awaitable<BenchmarkMessage> beginBenchmarkClientValidation(BenchmarkClientTest& test,
                                                                          std::shared_ptr<PeerTLSConnection> connection,
                                                                          runtime::Clock::duration linkLifetime);

}  // namespace vantely
