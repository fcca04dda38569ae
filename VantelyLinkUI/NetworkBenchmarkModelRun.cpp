/*
 * Tests one path or all of them, one after another, as the client of the loaded link, and collects
 * the results in the report. startRun makes the client and spawns runPaths, which passes each
 * result to appendResult and ends in finishRun. Starting and cancelling both raise runGeneration_,
 * so results and stage names of an earlier run are dropped.
 */
#include <exception>
#include <string>
#include <utility>

#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkServiceURL.hpp"

namespace vantely {

namespace asio = runtime::asio;

void NetworkBenchmarkModel::startRun(std::optional<NetworkBenchmarkPath> path) {
    if (isPreview_ || isRunning_.get() || !link_) return;
    const auto policy = loadPolicy();
    std::shared_ptr<NetworkBenchmarkClientEnd> client;
    try {
        client = environment_.ends.makeClient(*link_, networkBenchmarkServiceURL(), policy);
    } catch (...) {
        // Only an unacceptable service URL fails here; the link is what the user sees.
    }
    if (!client) {
        error_.set(NetworkBenchmarkError::invalidLink);
        return;
    }
    // The client is kept here as well as in the coroutine, so cancelRun can close it while
    // runPaths is still waiting on it.
    client_ = client;
    const auto generation = ++runGeneration_;
    error_.set(std::nullopt);
    isRunning_.set(true);
    constexpr auto everyPath = allCases<NetworkBenchmarkPath>();
    std::vector<NetworkBenchmarkPath> paths(everyPath.begin(), everyPath.end());
    // Without a chosen path the list stays as allCases gives it; with one, that path replaces the
    // whole list.
    if (path) paths = {*path};
    work_ = runtime::spawn(executor_, runPaths(weak_from_this(), std::move(paths), std::move(client), generation));
}

asio::awaitable<void> NetworkBenchmarkModel::runPaths(std::weak_ptr<NetworkBenchmarkModel> weak,
                                                     std::vector<NetworkBenchmarkPath> paths,
                                                     std::shared_ptr<NetworkBenchmarkClientEnd> client,
                                                     std::uint64_t generation) {
    // Taken before anything is awaited: a later await of a cancelled task throws.
    const auto token = co_await runtime::currentCancellation();
    try {
        for (const auto path : paths) {
            // Held strongly while the path is tested, weakly between paths.
            auto model = weak.lock();
            if (!model || token.isCancelled()) break;
            model->currentPath_.set(path);
            auto stage = [executor = model->executor_, weak, generation](std::string_view name) {
                // The name is copied into a string because the posted call runs later, when the
                // characters behind the view may be gone.
                postToModel(executor, weak, [generation, name = std::string(name)](NetworkBenchmarkModel& current) {
                    // The generation alone is not enough: finishRun leaves it unchanged, so a
                    // stage posted late in a finished run would still match and put its text back
                    // on the screen.
                    if (current.isRunning_.get() && current.runGeneration_ == generation) current.stage_.set(name);
                });
            };
            auto result = co_await client->run(path, runOptions, std::move(stage));
            // Checked again because the run may have been cancelled or replaced during the await;
            // its result must not enter the report then.
            if (token.isCancelled() || model->runGeneration_ != generation) break;
            model->appendResult(std::move(result));
        }
    } catch (...) {
        // Only cancellation ends a test by throwing; the clean-up below runs either way.
    }
    // cancelRun may have closed this same client already, so close() can be called twice on one
    // client.
    client->close();
    if (auto model = weak.lock(); model && model->runGeneration_ == generation) model->finishRun(generation);
}

void NetworkBenchmarkModel::appendResult(NetworkBenchmarkResult result) {
    auto& results = report_.results;
    results.push_back(std::move(result));
    // The oldest results go first. Were the limit 50, the 51st result would erase 51 - 50 = 1
    // entry from the front.
    if (results.size() > maximumResults)
        results.erase(results.begin(), results.begin() + static_cast<std::ptrdiff_t>(results.size() - maximumResults));
    // The list was changed in place inside report_, so observers have to be told separately.
    results_.notifyChange();
}

void NetworkBenchmarkModel::finishRun(std::uint64_t generation) {
    if (generation != runGeneration_) return;
    client_.reset();
    work_ = {};
    isRunning_.set(false);
    currentPath_.set(std::nullopt);
    stage_.set(std::string());
}

void NetworkBenchmarkModel::cancelRun() {
    // Raised before the task is cancelled and the client closed, so whatever those calls still let
    // through is already out of date. runPaths then skips finishRun, which is why the visible
    // state is reset here.
    ++runGeneration_;
    std::exchange(work_, {}).cancel();
    if (auto client = std::exchange(client_, nullptr)) client->close();
    isRunning_.set(false);
    currentPath_.set(std::nullopt);
    stage_.set(std::string());
}

}  // namespace vantely
