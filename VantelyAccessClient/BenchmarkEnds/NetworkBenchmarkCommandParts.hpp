#pragma once

#include <cstdint>
#include <exception>
#include <map>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkReport.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommand.hpp"

// The steps of NetworkBenchmarkCommand::run, one file each.

namespace vantely::benchmark_command {

/// Option name to value, each name once.
using Options = std::map<std::string, std::string, std::less<>>;

inline constexpr std::int32_t successStatus = 0;
inline constexpr std::int32_t failureStatus = 1;
inline constexpr std::int32_t notPassedStatus = 2;
inline constexpr std::int32_t usageStatus = 64;

void writeUsage(const BenchmarkConsole& console);
/// "Benchmark stopped: <the benchmark error that stands for `failure`>."
void writeStopLine(const BenchmarkConsole& console, const std::exception_ptr& failure);

/// `text` without white space and line breaks at either end.
std::string trimmed(std::string_view text);
/// The trimmed text of a link file, read with a bound; invalidLink for an
/// empty, overlong or non-UTF-8 file, the system's error when it cannot be read.
std::string readLinkFile(const std::string& path);
/// Replaces the report at `path` in one step, with permissions 0644.
void writeReport(const NetworkBenchmarkReport& report, const std::string& path);

runtime::asio::awaitable<std::int32_t> runHost(const Options& options, TransportTestPolicy testPolicy, URL serviceURL,
                                               const NetworkBenchmarkCommand::Environment& environment);
/// `run`, or `validate` when `interactive`.
runtime::asio::awaitable<std::int32_t> runTests(bool interactive, const Options& options,
                                                TransportTestPolicy testPolicy, URL serviceURL,
                                                const NetworkBenchmarkCommand::Environment& environment);

}  // namespace vantely::benchmark_command
