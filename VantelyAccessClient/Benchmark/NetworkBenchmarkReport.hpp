#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "Platform/Coding/CodecDeclarations.hpp"
#include "Platform/Coding/FieldList.hpp"
#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkDate.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"

namespace vantely {

/// The file a benchmark run leaves behind: the machine and program that ran
/// the tests and every result in the order the tests ran. Only the results
/// change after it is made; a growing report is encoded again after each
/// test and keeps the time it was made.
class NetworkBenchmarkReport {
public:
    /// A report of this machine and program made now: version 1, the system's
    /// version text, configuration "release", the program's version and build
    /// (the build absent when the program has none).
    explicit NetworkBenchmarkReport(std::vector<NetworkBenchmarkResult> results);

    std::int64_t version() const { return version_; }
    NetworkBenchmarkDate createdAt() const { return createdAt_; }
    const std::string& system() const { return system_; }
    const std::string& configuration() const { return configuration_; }
    const std::optional<std::string>& applicationVersion() const { return applicationVersion_; }
    const std::optional<std::string>& applicationBuild() const { return applicationBuild_; }

    std::vector<NetworkBenchmarkResult> results;

    /// The file form: UTF-8 JSON indented by two spaces with the keys of every
    /// object sorted, dates as ISO 8601 UTC text, absent fields left out, no
    /// final line feed. Throws coding::EncodingError for a value JSON cannot
    /// hold (a number that is not finite), giving no partial text.
    Bytes encoded() const;

    friend bool operator==(const NetworkBenchmarkReport&, const NetworkBenchmarkReport&) = default;
    static constexpr auto codingFields() {
        using R = NetworkBenchmarkReport;
        using coding::field;
        return std::tuple{field("version", &R::version_),
                          field("createdAt", &R::createdAt_),
                          field("system", &R::system_),
                          field("configuration", &R::configuration_),
                          field("applicationVersion", &R::applicationVersion_),
                          field("applicationBuild", &R::applicationBuild_),
                          field("results", &R::results)};
    }

private:
    // Decoding starts from an empty value, not this machine's, so that a
    // key missing from the text leaves its field absent.
    friend struct coding::Codec<NetworkBenchmarkReport>;
    NetworkBenchmarkReport() = default;

    std::int64_t version_ = 0;
    NetworkBenchmarkDate createdAt_;
    std::string system_;
    std::string configuration_;
    std::optional<std::string> applicationVersion_;
    std::optional<std::string> applicationBuild_;
};

}  // namespace vantely
