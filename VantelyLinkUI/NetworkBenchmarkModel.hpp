#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "Platform/Runtime/Observation.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkLink.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkOptions.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkReport.hpp"
#include "VantelyAccessClient/Benchmark/NetworkBenchmarkResult.hpp"
#include "VantelyAccessClient/BenchmarkEnds/NetworkBenchmarkHostEvent.hpp"
#include "VantelyAccessClient/PeerTLS/NetworkBenchmarkError.hpp"
#include "VantelyAccessClient/Records/NetworkBenchmarkPath.hpp"
#include "VantelyLinkUI/LinkPlatform.hpp"
#include "VantelyLinkUI/NetworkBenchmarkEnds.hpp"

namespace vantely {

/// What a benchmark model is made with.
struct NetworkBenchmarkModelEnvironment {
    LinkPlatform platform;
    /// Every wait of the model and of the live ends.
    runtime::Clock clock = runtime::Clock::continuous();
    /// Wall-clock whole seconds since 1970: a loaded link's expiry is
    /// checked against it.
    std::function<std::int64_t()> wallSeconds;
    NetworkBenchmarkEnds ends;

    /// The live host, client and stored policy, all waiting on `clock`, and
    /// the wall clock.
    static NetworkBenchmarkModelEnvironment live(LinkPlatform platform, runtime::Clock clock);
};

/// The window application's network benchmark: it hosts a benchmark (opens a
/// host, publishes its link's expiry and the path under test, copies the
/// link), and it loads a link, tests one path or all of them in turn against
/// it, keeps the newest results in a report and exports that report as JSON.
///
/// Bound to the main actor: created, read and called there; every operation
/// returns at once and the long work runs in tasks that hold the model
/// weakly. Host events and stage reports arrive on other threads and are
/// applied on the main actor only while the generation they belong to is
/// current, so abandoned work never reaches the state. A preview model opens,
/// loads, runs and saves nothing. Failures land in `error`; nothing throws.
/// The loaded and hosted links are never logged.
class NetworkBenchmarkModel : public std::enable_shared_from_this<NetworkBenchmarkModel> {
public:
    /// Results kept, newest last.
    static constexpr std::size_t maximumResults = 64;
    /// Pasted text longer than this is refused unread.
    static constexpr std::size_t maximumPastedBytes = 8192;
    static constexpr NetworkBenchmarkOptions runOptions{8388608, 12};
    static constexpr std::string_view proposedReportName = "Vantely-network-benchmark.json";

    static std::shared_ptr<NetworkBenchmarkModel> create(bool preview, NetworkBenchmarkModelEnvironment environment);
    /// Stops the host, closes the client and cancels the tasks.
    ~NetworkBenchmarkModel();
    NetworkBenchmarkModel(const NetworkBenchmarkModel&) = delete;
    NetworkBenchmarkModel& operator=(const NetworkBenchmarkModel&) = delete;

    /// Observed: a host is open and its link is known.
    bool isHosting() const { return isHosting_.get(); }
    /// Observed: a host is being opened.
    bool isPreparing() const { return isPreparing_.get(); }
    /// Observed: when the hosted link expires, seconds since 1970.
    const std::optional<std::int64_t>& hostExpiresAt() const { return hostExpiresAt_.get(); }
    /// Observed: the path a controller is testing against the host.
    const std::optional<NetworkBenchmarkPath>& hostingPath() const { return hostingPath_.get(); }
    /// Observed: a valid link is loaded.
    bool hasLink() const { return hasLink_.get(); }
    /// Observed: raised by every load() outside preview, whatever its outcome.
    std::int64_t linkRevision() const { return linkRevision_.get(); }
    /// Observed: a run is in progress.
    bool isRunning() const { return isRunning_.get(); }
    /// Observed: the path the run is testing.
    const std::optional<NetworkBenchmarkPath>& currentPath() const { return currentPath_.get(); }
    /// Observed: the stage last reported for the run; kept between paths.
    const std::string& stage() const { return stage_.get(); }
    /// Observed: the last failure to show.
    const std::optional<NetworkBenchmarkError>& error() const { return error_.get(); }
    /// Observed: the hosted link went to the clipboard.
    bool copied() const { return copied_.get(); }
    /// Observed (every assignment notifies): the results shown, oldest
    /// first, equal to the report's.
    const std::vector<NetworkBenchmarkResult>& results() const;
    /// Observed: the last export could not be encoded or written; cleared
    /// when the next export starts.
    bool exportFailed() const { return exportFailed_.get(); }

    const NetworkBenchmarkReport& report() const { return report_; }
    bool isPreview() const { return isPreview_; }

    /// Opens a host and publishes its link; nothing while preparing or hosting.
    void startHosting();
    /// Stops and forgets the host and every hosting value (`error` stays).
    void stopHosting();
    /// Puts the hosted link on the clipboard; `copied` tells whether it took it.
    void copyLink();
    /// Loads the link on the clipboard (at most 8192 bytes, trimmed).
    void pasteLink();
    /// Ends any run and loads `url` as a benchmark link. The text form takes
    /// links longer than a URL value holds (up to 8192 bytes).
    void load(std::string_view url);
    void load(const URL& url) { load(url.absoluteString()); }
    /// Tests `path`, or every path in order when none.
    void startRun(std::optional<NetworkBenchmarkPath> path = std::nullopt);
    /// Ends the run at once; collected results stay.
    void cancelRun();
    /// Asks where to save the report and writes it there atomically.
    void exportReport();
    /// stopHosting(), cancelRun(), then forgets the loaded link.
    void shutdown();

private:
    NetworkBenchmarkModel(bool preview, NetworkBenchmarkModelEnvironment environment);

    TransportTestPolicy loadPolicy() const;
    /// Inside a catch block: the caught benchmark failure's case, else `fallback`.
    static NetworkBenchmarkError caughtFailure(NetworkBenchmarkError fallback);
    /// Posts `apply(model)` to `executor`; it runs only if the model still
    /// exists then. Any thread: the model is never locked here, so its last
    /// reference cannot end off the main actor.
    static void postToModel(const runtime::asio::any_io_executor& executor, std::weak_ptr<NetworkBenchmarkModel> weak,
                            std::function<void(NetworkBenchmarkModel&)> apply);
    static runtime::asio::awaitable<void> openHost(std::weak_ptr<NetworkBenchmarkModel> weak,
                                                   std::uint64_t generation);
    /// Keeps an opened host and reads its link.
    void adoptHost(std::shared_ptr<NetworkBenchmarkHostEnd> host);
    void applyHostEvent(std::uint64_t generation, const NetworkBenchmarkHostEvent& event);
    static runtime::asio::awaitable<void> runPaths(std::weak_ptr<NetworkBenchmarkModel> weak,
                                                   std::vector<NetworkBenchmarkPath> paths,
                                                   std::shared_ptr<NetworkBenchmarkClientEnd> client,
                                                   std::uint64_t generation);
    void appendResult(NetworkBenchmarkResult result);
    void finishRun(std::uint64_t generation);
    static runtime::asio::awaitable<void> saveReport(std::weak_ptr<NetworkBenchmarkModel> weak);

    runtime::Observed<bool> isHosting_{false};
    runtime::Observed<bool> isPreparing_{false};
    runtime::Observed<std::optional<std::int64_t>> hostExpiresAt_;
    runtime::Observed<std::optional<NetworkBenchmarkPath>> hostingPath_;
    runtime::Observed<bool> hasLink_{false};
    runtime::Observed<std::int64_t> linkRevision_{0};
    runtime::Observed<bool> isRunning_{false};
    runtime::Observed<std::optional<NetworkBenchmarkPath>> currentPath_;
    runtime::Observed<std::string> stage_;
    runtime::Observed<std::optional<NetworkBenchmarkError>> error_;
    runtime::Observed<bool> copied_{false};
    /// Notified on every assignment of the results; they live in the report.
    mutable runtime::ObservationSubject results_;
    runtime::Observed<bool> exportFailed_{false};

    std::shared_ptr<NetworkBenchmarkHostEnd> host_;
    std::optional<NetworkBenchmarkLink> link_;
    std::shared_ptr<NetworkBenchmarkClientEnd> client_;
    runtime::Task<void> work_;
    runtime::Task<void> hosting_;
    runtime::Task<void> exporting_;
    std::uint64_t generation_ = 0;
    std::uint64_t runGeneration_ = 0;
    NetworkBenchmarkReport report_{{}};
    const bool isPreview_;
    const NetworkBenchmarkModelEnvironment environment_;
    /// The main actor's, taken at creation: host events and stages are posted to it.
    const runtime::asio::any_io_executor executor_;
};

}  // namespace vantely
