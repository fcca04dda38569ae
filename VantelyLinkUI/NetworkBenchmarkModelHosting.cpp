/*
 * Opens, announces and closes this machine's hosting end of the benchmark. startHosting spawns
 * openHost, which awaits the opening and hands the finished host to adoptHost, while events from
 * that host come back through applyHostEvent. generation_ ties these steps together: starting and
 * stopping both raise it, and an opening or event that carries an older number is dropped.
 * openHost holds the model weakly across the opening, so a slow service does not keep the model
 * alive.
 */
#include <exception>
#include <utility>

#include "Platform/Core/URL.hpp"
#include "VantelyLinkUI/NetworkBenchmarkModel.hpp"
#include "VantelyLinkUI/NetworkBenchmarkServiceURL.hpp"

namespace vantely {

namespace asio = runtime::asio;

void NetworkBenchmarkModel::startHosting() {
    // isPreparing_ covers the time until adoptHost runs and isHosting_ the time after it, so a
    // second press during either does not open a second host.
    if (isPreview_ || isPreparing_.get() || isHosting_.get()) return;
    isPreparing_.set(true);
    error_.set(std::nullopt);
    copied_.set(false);
    const auto generation = ++generation_;
    hosting_ = runtime::spawn(executor_, openHost(weak_from_this(), generation));
}

asio::awaitable<void> NetworkBenchmarkModel::openHost(std::weak_ptr<NetworkBenchmarkModel> weak,
                                                     std::uint64_t generation) {
    // Taken before anything is awaited: a later await of a cancelled task throws.
    const auto token = co_await runtime::currentCancellation();
    NetworkBenchmarkEnds::HostEvent handler;
    std::function<asio::awaitable<std::shared_ptr<NetworkBenchmarkHostEnd>>(URL, TransportTestPolicy,
                                                                            NetworkBenchmarkEnds::HostEvent)>
        open;
    TransportTestPolicy policy;
    {
        auto model = weak.lock();
        if (!model) co_return;
        policy = model->loadPolicy();
        open = model->environment_.ends.openHost;
        // The handler captures a weak pointer because the model owns the host that is given this
        // handler; a strong one could close a cycle. The generation is captured too, so
        // applyHostEvent can tell this host's events from those of a later one.
        handler = [executor = model->executor_, weak, generation](NetworkBenchmarkHostEvent event) {
            postToModel(executor, weak, [generation, event](NetworkBenchmarkModel& current) {
                current.applyHostEvent(generation, event);
            });
        };
    }
    std::shared_ptr<NetworkBenchmarkHostEnd> host;
    std::optional<NetworkBenchmarkError> failure;
    try {
        auto opening = open(networkBenchmarkServiceURL(), policy, std::move(handler));
        host = co_await std::move(opening);
    } catch (...) {
        failure = caughtFailure(NetworkBenchmarkError::unavailable);
    }
    auto model = weak.lock();
    // If stopHosting runs while opening number 1 is awaited, generation_ becomes 2, and 1 no
    // longer matches when the host arrives.
    const bool current = model && model->generation_ == generation && !token.isCancelled();
    // An opening that returns null without throwing counts as a failure, so adoptHost is not
    // handed a null host.
    if (!failure && !host) failure = NetworkBenchmarkError::unavailable;
    if (failure) {
        // A failure that is out of date is dropped silently, since error_ and isPreparing_ may by
        // now belong to a newer start.
        if (!current) co_return;
        model->error_.set(failure);
        model->isPreparing_.set(false);
        model->hosting_ = {};
        co_return;
    }
    if (!current) {
        // This host was not stored in host_, so stopHosting could not reach it; it has to be
        // stopped here.
        host->stop();
        co_return;
    }
    model->adoptHost(std::move(host));
}

void NetworkBenchmarkModel::adoptHost(std::shared_ptr<NetworkBenchmarkHostEnd> host) {
    host_ = std::move(host);
    try {
        auto link = host_->currentLink();
        hostExpiresAt_.set(link.expiresAt());
        isHosting_.set(true);
    } catch (...) {
        error_.set(caughtFailure(NetworkBenchmarkError::unavailable));
    }
    isPreparing_.set(false);
    hosting_ = {};
}

void NetworkBenchmarkModel::applyHostEvent(std::uint64_t generation, const NetworkBenchmarkHostEvent& event) {
    // Events are posted rather than applied on the spot, so one can arrive after its host was
    // stopped or replaced.
    if (generation != generation_) return;
    switch (event.kind) {
    case NetworkBenchmarkHostEvent::Kind::running:
        hostingPath_.set(event.path);
        break;
    case NetworkBenchmarkHostEvent::Kind::completed:
    case NetworkBenchmarkHostEvent::Kind::waiting:
        hostingPath_.set(std::nullopt);
        break;
    case NetworkBenchmarkHostEvent::Kind::stopped:
        isHosting_.set(false);
        hostExpiresAt_.set(std::nullopt);
        hostingPath_.set(std::nullopt);
        // The host has closed itself: let it go without stopping it again.
        host_.reset();
        break;
    case NetworkBenchmarkHostEvent::Kind::failed:
        error_.set(NetworkBenchmarkError::unavailable);
        break;
    }
}

void NetworkBenchmarkModel::stopHosting() {
    // Raised before the host is stopped, so a stopped event caused by the call below is already
    // stale and cannot clear the state of a later start.
    ++generation_;
    std::exchange(hosting_, {}).cancel();
    // host_ is emptied before stop() is called, so code reached from that call already sees the
    // model without a host.
    if (auto host = std::exchange(host_, nullptr)) host->stop();
    isHosting_.set(false);
    isPreparing_.set(false);
    hostExpiresAt_.set(std::nullopt);
    hostingPath_.set(std::nullopt);
    copied_.set(false);
}

void NetworkBenchmarkModel::copyLink() {
    if (!host_) return;
    std::string text;
    try {
        text = host_->currentLink().text();
    } catch (...) {
        // An expired or oversized link is simply not copied.
        return;
    }
    copied_.set(environment_.platform.writePasteboard(text));
}

}  // namespace vantely
