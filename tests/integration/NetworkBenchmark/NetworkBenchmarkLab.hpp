#pragma once

// The network benchmark tool end to end in the lab: the program itself,
// `vantely-link --network-benchmark`, as the host in ua (behind the upnp
// segment's router, beside the mapping service it starts) and as the
// controller in ub or host1, through the access service in svc under its
// own name. The controller's report is read back as the file a user gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkPayloadPattern.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkReport.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// One device's folders for the program: its data (and test settings) and
/// runtime folders.
struct BenchmarkDevice {
    MappingServiceHome home;

    /// Writes the device's transport test settings.
    void restrictTests(bool directTCP, bool directUDP) const {
        const std::string folder = home.dataDirectory() + "/vantely-link";
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        std::ofstream(folder + "/transport-tests.json") << "{\"directTCP\":" << (directTCP ? "true" : "false")
                                                        << ",\"directUDP\":" << (directUDP ? "true" : "false") << "}";
    }
    /// `vantely-link --network-benchmark ARGUMENTS…` with the device's folders.
    std::vector<std::string> command(const std::vector<std::string>& arguments) const {
        std::vector<std::string> line{"env"};
        const auto environment = home.environment();
        line.insert(line.end(), environment.begin(), environment.end());
        line.insert(line.end(), {VANTELY_LINK, "--network-benchmark"});
        line.insert(line.end(), arguments.begin(), arguments.end());
        return line;
    }
};

class NetworkBenchmarkLabSuite : public ServiceLabSuite {
protected:
    static constexpr std::chrono::seconds patience{60};
    /// Longer than any one controller run takes.
    static constexpr int controllerLimitSeconds = 600;
    static constexpr std::int64_t mebibyte = 1 << 20;

    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        build({"internet", "upnp"});
    }
    void SetUp() override {
        ServiceLabSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        inNamespace("host1", [&] { awaitService(); });
    }
    void TearDown() override {
        host_.reset();
        ServiceLabSuite::TearDown();
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    /// Starts the host in ua and waits until it saved its link.
    void startHost() {
        host_ =
            std::make_unique<LabPeerProcess>(prefix_, "ua", hostDevice_.command({"host", "--link-file", linkFile()}));
        ASSERT_TRUE(host_->await("Private", patience)) << host_->output();
    }
    std::string linkFile() const { return directory_.file("link.txt"); }
    std::string reportFile() const { return directory_.file("report.json"); }

    /// The controller in `role` running `arguments` after the link and
    /// report options, `input` on its standard input.
    ProcessResult control(const std::string& role, std::vector<std::string> arguments, const std::string& input = {}) {
        arguments.insert(arguments.end(), {"--link-file", linkFile(), "--output", reportFile()});
        auto command = controllerDevice_.command(arguments);
        command.insert(command.begin(), {"timeout", std::to_string(controllerLimitSeconds)});
        return runProcess(NetLab::inside(prefix_, role, command), input);
    }
    /// The controller's report: well-formed JSON with the keys of every
    /// object sorted, as python3 reads it, then decoded.
    NetworkBenchmarkReport report() const {
        const auto checked =
            runProcess({"python3", "-c",
                        "import json, sys\n"
                        "def sorted_keys(value):\n"
                        "    if isinstance(value, dict):\n"
                        "        return list(value) == sorted(value) and all(map(sorted_keys, value.values()))\n"
                        "    if isinstance(value, list):\n"
                        "        return all(map(sorted_keys, value))\n"
                        "    return True\n"
                        "with open(sys.argv[1], encoding='utf-8') as file:\n"
                        "    sys.exit(0 if sorted_keys(json.load(file)) else 1)\n",
                        reportFile()});
        EXPECT_EQ(checked.exitCode, 0) << "the report is no JSON with sorted keys";
        return coding::decodeJSON<NetworkBenchmarkReport>(directory_.read("report.json"), 4 * mebibyte);
    }

    /// How many results the report holds so far; none before it exists.
    std::size_t reportedResults() const {
        try {
            return coding::decodeJSON<NetworkBenchmarkReport>(directory_.read("report.json"), 4 * mebibyte)
                .results.size();
        } catch (const std::exception&) {
            return 0;
        }
    }

    /// The digest of `count` payload bytes as the wire carries them.
    static std::string patternDigest(std::int64_t count) {
        crypto::SHA256Hasher hasher;
        const auto total = static_cast<std::size_t>(count);
        for (std::size_t offset = 0; offset < total; offset += BenchmarkFrame::maximumPayloadLength) {
            Bytes chunk;
            appendBenchmarkPayloadChunk(chunk, offset, std::min(total - offset, BenchmarkFrame::maximumPayloadLength));
            hasher.update(chunk);
        }
        return hexEncode(hasher.finish());
    }

    /// What every passed result holds: both transfers of `bytes` with the
    /// pattern's digest, the routing of its path, no changed path.
    static void expectPassed(const NetworkBenchmarkResult& result, std::int64_t bytes) {
        SCOPED_TRACE(std::string(caseName(result.path())));
        ASSERT_EQ(result.status, NetworkBenchmarkResult::passed)
            << (result.error ? caseName(*result.error) : "") << " at " << result.stage;
        ASSERT_TRUE(result.upload && result.download);
        const std::string digest = patternDigest(bytes);
        for (const auto* transfer : {&*result.upload, &*result.download}) {
            EXPECT_EQ(transfer->bytes(), bytes);
            EXPECT_EQ(transfer->sha256(), digest);
        }
        EXPECT_EQ(result.routing, result.path() == NetworkBenchmarkPath::relay
                                      ? NetworkBenchmarkRouting::relay
                                      : NetworkBenchmarkRouting::physicalRoutesObserved);
        EXPECT_NE(result.error, NetworkBenchmarkError::pathChanged);
    }

    BenchmarkDevice hostDevice_;
    BenchmarkDevice controllerDevice_;
    std::unique_ptr<LabPeerProcess> host_;
};

}  // namespace vantely::testing
