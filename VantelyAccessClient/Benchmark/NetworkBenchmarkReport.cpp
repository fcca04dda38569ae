#include "VantelyAccessClient/Benchmark/NetworkBenchmarkReport.hpp"

#include <string_view>
#include <utility>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"

namespace vantely {

namespace {

constexpr std::int64_t benchmarkReportVersion = 1;
/// The configuration every report names; the format knows no other.
constexpr std::string_view benchmarkReportConfiguration = "release";
constexpr int benchmarkReportIndent = 2;

}  // namespace

NetworkBenchmarkReport::NetworkBenchmarkReport(std::vector<NetworkBenchmarkResult> results)
    : results(std::move(results)),
      version_(benchmarkReportVersion),
      createdAt_(NetworkBenchmarkDate::now()),
      system_(defaults::operatingSystemVersion()),
      configuration_(benchmarkReportConfiguration),
      applicationVersion_(defaults::applicationShortVersion()),
      applicationBuild_(defaults::applicationBuildVersion()) {}

Bytes NetworkBenchmarkReport::encoded() const {
    // Objects keep their keys in byte order, so every level comes out sorted.
    return bytesOf(coding::encode(*this).dump(benchmarkReportIndent));
}

}  // namespace vantely
