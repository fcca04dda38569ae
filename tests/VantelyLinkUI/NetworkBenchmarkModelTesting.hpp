#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "tests/VantelyAccessClient/Benchmark/NetworkBenchmarkLinkTesting.hpp"
#include "tests/support/TestLinkPlatform.hpp"

namespace vantely::testing {

/// A host whose link the test sets; it counts its stops.
struct ScriptedBenchmarkHost final : NetworkBenchmarkHostEnd {
    std::optional<NetworkBenchmarkLink> link;
    int stops = 0;

    NetworkBenchmarkLink currentLink() const override {
        if (!link) throw NetworkBenchmarkFailure(NetworkBenchmarkError::expired);
        return *link;
    }
    void stop() override { ++stops; }
};

/// A client whose tests end when the test answers them, one per run call.
struct ScriptedBenchmarkClient final : NetworkBenchmarkClientEnd {
    struct Test {
        NetworkBenchmarkPath path;
        NetworkBenchmarkOptions options;
        std::function<void(std::string_view)> stage;
        runtime::Completion<NetworkBenchmarkResult> answer;
    };
    std::vector<std::shared_ptr<Test>> tests;
    int closes = 0;

    runtime::asio::awaitable<NetworkBenchmarkResult> run(NetworkBenchmarkPath path, NetworkBenchmarkOptions options,
                                                         std::function<void(std::string_view)> stage) override {
        auto test = std::make_shared<Test>(Test{path, options, std::move(stage), {}});
        tests.push_back(test);
        auto result = co_await test->answer.wait();
        co_return result;
    }
    void close() override { ++closes; }
};

/// A result of `path` that the test can tell apart by its start.
inline NetworkBenchmarkResult benchmarkResult(NetworkBenchmarkPath path, std::int64_t mark = 0) {
    NetworkBenchmarkResult result(path, NetworkBenchmarkDate{1'700'000'000 + mark});
    result.status = std::string(NetworkBenchmarkResult::passed);
    result.idleRTTMilliseconds = {1.5, 2.5};
    return result;
}

/// A benchmark model on a test main actor with scripted ends: every host
/// opening and every client waits for the test, and the wall clock stands
/// where the test puts it.
class NetworkBenchmarkModelBench {
    // First, so that it goes last: what the scripted ends keep holds its executor.
    runtime::asio::io_context context_;

public:
    struct Opening {
        URL serviceURL;
        TransportTestPolicy policy;
        NetworkBenchmarkEnds::HostEvent event;
        runtime::Completion<std::shared_ptr<NetworkBenchmarkHostEnd>> answer;
    };
    struct ClientMade {
        std::string serviceURL;
        TransportTestPolicy policy;
        std::shared_ptr<ScriptedBenchmarkClient> client;
    };

    explicit NetworkBenchmarkModelBench(bool preview = false)
        : installation_(runtime::MainActor::install(context_.get_executor())) {
        model = NetworkBenchmarkModel::create(preview, environment());
    }
    ~NetworkBenchmarkModelBench() {
        model.reset();
        drain();
    }

    NetworkBenchmarkModelEnvironment environment() {
        NetworkBenchmarkModelEnvironment environment;
        environment.platform = platform.platform(virtualClock.clock());
        environment.clock = virtualClock.clock();
        environment.wallSeconds = [this] { return wallSeconds; };
        environment.ends.openHost = [this](URL serviceURL, TransportTestPolicy policy,
                                           NetworkBenchmarkEnds::HostEvent event) {
            auto opening = std::make_shared<Opening>(Opening{std::move(serviceURL), policy, std::move(event), {}});
            openings.push_back(opening);
            return waitFor(opening->answer);
        };
        environment.ends.makeClient = [this](NetworkBenchmarkLink, const URL& serviceURL,
                                             TransportTestPolicy policy) -> std::shared_ptr<NetworkBenchmarkClientEnd> {
            if (clientFailure) std::rethrow_exception(clientFailure);
            auto client = std::make_shared<ScriptedBenchmarkClient>();
            clients.push_back({serviceURL.absoluteString(), policy, client});
            return client;
        };
        environment.ends.loadPolicy = [this] {
            if (!storedPolicy) throw std::runtime_error("unreadable settings");
            return *storedPolicy;
        };
        return environment;
    }

    /// Runs every handler that is ready on the main actor.
    void drain() {
        context_.restart();
        context_.poll();
    }

    /// Opens a host that answers with a link made now.
    std::shared_ptr<ScriptedBenchmarkHost> host() {
        auto host = std::make_shared<ScriptedBenchmarkHost>();
        host->link = setUp.link({});
        return host;
    }
    /// The latest client's latest test.
    ScriptedBenchmarkClient::Test& test() { return *clients.back().client->tests.back(); }
    /// Answers the latest test with a result of its path and drains.
    void answer(std::int64_t mark = 0) {
        auto& current = test();
        current.answer.resume(benchmarkResult(current.path, mark));
        drain();
    }
    /// Loads a valid link and drains.
    void loadLink() {
        model->load(setUp.link({}).text());
        drain();
    }

    std::int64_t wallSeconds = 1'800'000'000;
    BenchmarkHostSetUp setUp{wallSeconds};
    std::optional<TransportTestPolicy> storedPolicy = TransportTestPolicy{true, false};
    std::exception_ptr clientFailure;
    std::vector<std::shared_ptr<Opening>> openings;
    std::vector<ClientMade> clients;
    TestLinkPlatform platform;
    runtime::VirtualClock virtualClock;

private:
    static runtime::asio::awaitable<std::shared_ptr<NetworkBenchmarkHostEnd>> waitFor(
        runtime::Completion<std::shared_ptr<NetworkBenchmarkHostEnd>> answer) {
        auto host = co_await answer.wait();
        co_return host;
    }

    runtime::MainActor::Installation installation_;

public:
    std::shared_ptr<NetworkBenchmarkModel> model;
};

}  // namespace vantely::testing
