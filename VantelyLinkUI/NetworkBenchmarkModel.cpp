/*
 * Creates and tears down the benchmark model, and provides its policy lookup, its mapping of
 * caught exceptions to error codes and its way back onto the main actor.
 */
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"

#include <exception>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/WallClock.hpp"

namespace vantely {

namespace asio = runtime::asio;

NetworkBenchmarkModelEnvironment NetworkBenchmarkModelEnvironment::live(LinkPlatform platform, runtime::Clock clock) {
    std::function<std::int64_t()> wallSeconds = runtime::wallSeconds;
    // The ends get copies here because the next line moves both originals away.
    auto ends = NetworkBenchmarkEnds::live(clock, wallSeconds);
    return {std::move(platform), std::move(clock), std::move(wallSeconds), std::move(ends)};
}

std::shared_ptr<NetworkBenchmarkModel> NetworkBenchmarkModel::create(bool preview,
                                                                     NetworkBenchmarkModelEnvironment environment) {
    // std::make_shared cannot reach the private constructor, hence the plain `new`.
    return std::shared_ptr<NetworkBenchmarkModel>(new NetworkBenchmarkModel(preview, std::move(environment)));
}

NetworkBenchmarkModel::NetworkBenchmarkModel(bool preview, NetworkBenchmarkModelEnvironment environment)
    : isPreview_(preview), environment_(std::move(environment)), executor_(runtime::MainActor::executor()) {}

NetworkBenchmarkModel::~NetworkBenchmarkModel() {
    if (host_) host_->stop();
    // Dropping client_ would not end a test, since runPaths holds its own reference; close() does.
    if (client_) client_->close();
    work_.cancel();
    hosting_.cancel();
    exporting_.cancel();
}

const std::vector<NetworkBenchmarkResult>& NetworkBenchmarkModel::results() const {
    // The results sit in the unobserved report_, so the read is recorded by hand; otherwise
    // readers would miss later changes.
    results_.recordAccess();
    return report_.results;
}

TransportTestPolicy NetworkBenchmarkModel::loadPolicy() const {
    try {
        if (environment_.ends.loadPolicy) return environment_.ends.loadPolicy();
    } catch (...) {
        // An unreadable setting counts as the default policy.
    }
    return TransportTestPolicy::defaultPolicy();
}

NetworkBenchmarkError NetworkBenchmarkModel::caughtFailure(NetworkBenchmarkError fallback) {
    try {
        // Rethrows the exception being handled to sort it by type; with none in flight, this
        // terminates the program.
        throw;
    } catch (const NetworkBenchmarkFailure& failure) {
        return failure.code();
    } catch (...) {
        return fallback;
    }
}

void NetworkBenchmarkModel::postToModel(const asio::any_io_executor& executor,
                                        std::weak_ptr<NetworkBenchmarkModel> weak,
                                        std::function<void(NetworkBenchmarkModel&)> apply) {
    asio::post(executor, [weak = std::move(weak), apply = std::move(apply)] {
        // No generation is compared here, so `apply` must itself discard abandoned work.
        if (auto model = weak.lock()) apply(*model);
    });
}

void NetworkBenchmarkModel::shutdown() {
    stopHosting();
    cancelRun();
    link_.reset();
    // Must change together with link_, as observers see only this flag.
    hasLink_.set(false);
}

}  // namespace vantely
