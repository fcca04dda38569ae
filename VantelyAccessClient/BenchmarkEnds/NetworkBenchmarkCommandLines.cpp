/*
 * Words the lines that the command shows. pathLine, summaryLine and hostEventLine only build
 * strings, which lets the modes send them to the console of their environment. The print functions
 * send the same strings to the standard console instead. Names of paths, errors and routings come
 * from caseName, so renaming a case changes the output.
 */
#include <cstdio>

#include "VantelyAccessClient/Benchmark/NetworkBenchmarkErrorClassification.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkRouting.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkCommandParts.hpp"

namespace vantely {

namespace {

std::string commandLinesRate(const std::optional<NetworkBenchmarkTransfer>& transfer) {
    if (!transfer) return "\u2014";
    char text[64];
    // Two decimals: 93.456 becomes "93.46". snprintf cuts an overlong number short rather than
    // write past the buffer.
    std::snprintf(text, sizeof text, "%.2f", transfer->megabitsPerSecond());
    return text;
}

}  // namespace

// Goes to the standard console whatever environment a run was given.
void NetworkBenchmarkCommand::writeLine(std::string_view text) { BenchmarkConsole::standard().writeLine(text); }

void NetworkBenchmarkCommand::printPathLine(std::string_view text, NetworkBenchmarkPath path) {
    writeLine(pathLine(text, path));
}

std::string NetworkBenchmarkCommand::pathLine(std::string_view text, NetworkBenchmarkPath path) {
    return std::string(caseName(path)) + ": " + std::string(text);
}

std::string NetworkBenchmarkCommand::summaryLine(const NetworkBenchmarkResult& result) {
    std::string line = std::string(caseName(result.path())) + ": " + result.status;
    if (result.error) line += " (" + std::string(caseName(*result.error)) + ")";
    // A result without a routing is shown as unknown, and a missing transfer leaves its unit in
    // place, so the line keeps its shape.
    line += ", upload " + commandLinesRate(result.upload) + " Mbps, download " + commandLinesRate(result.download) +
            " Mbps, routing " + std::string(caseName(result.routing.value_or(NetworkBenchmarkRouting::unknown)));
    return line;
}

void NetworkBenchmarkCommand::printHostEvent(NetworkBenchmarkHostEvent event) { writeLine(hostEventLine(event)); }

std::string NetworkBenchmarkCommand::hostEventLine(NetworkBenchmarkHostEvent event) {
    using Kind = NetworkBenchmarkHostEvent::Kind;
    // An event without a path is named as relay. Only running and completed call this.
    auto pathName = [&] { return std::string(caseName(event.path.value_or(NetworkBenchmarkPath::relay))); };
    switch (event.kind) {
    case Kind::running: return "Running " + pathName() + ".";
    case Kind::completed: return "Completed " + pathName() + ".";
    case Kind::waiting: return "Waiting for a benchmark controller. The link expires in 10 minutes.";
    case Kind::stopped: return "Benchmark host stopped.";
    // Leaves the switch for the return below, which also covers a value outside the listed kinds.
    case Kind::failed: break;
    }
    return "Benchmark host connection failed.";
}

namespace benchmark_command {

void writeUsage(const BenchmarkConsole& console) {
    // The path names and the range of --mib repeat what runTests accepts, so change them together.
    console.writeLine(
        "vantely-link --network-benchmark host [--link-file NEW_FILE]\n"
        "vantely-link --network-benchmark run [--link-file FILE] [--output REPORT.json] "
        "[--path all|relay|udp4|udp6|mappedTCP|localTCP|adaptive] [--mib 1...32]\n"
        "vantely-link --network-benchmark validate [--link-file FILE] [--output REPORT.json] [--mib 1...32]\n"
        "Omit --link-file to paste a link on stdin. Never pass private links as command arguments.");
}

void writeStopLine(const BenchmarkConsole& console, const std::exception_ptr& failure) {
    // Only the name of the error's class is printed, so the exception's own message, whatever it
    // holds, stays off the console.
    console.writeLine("Benchmark stopped: " + std::string(caseName(benchmarkError(failure))) + ".");
}

}  // namespace benchmark_command

}  // namespace vantely
