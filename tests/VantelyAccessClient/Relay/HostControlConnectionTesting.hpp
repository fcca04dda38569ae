#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/system/system_error.hpp>

#include "Platform/Coding/DecodingError.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessClient/Relay/HostControlConnection.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/PrintingPeer.hpp"
#include "tests/support/Subprocess.hpp"

// A host's control connection on a test thread and a virtual clock, and the
// scripted service end of tests/support/control_peer.py that it meets.

namespace vantely::testing {

/// How `operation` ended, in words a table of cases can hold: "nothing",
/// "PairingError.capacity", "PeerTLSError.closed", "decoding", "cancelled",
/// or "system:" and the code's category.
inline std::string failureOf(const std::function<void()>& operation) {
    try {
        operation();
        return "nothing";
    } catch (const PairingFailure& failure) {
        return "PairingError." + std::string(caseName(failure.code()));
    } catch (const PeerTLSFailure& failure) {
        return "PeerTLSError." + std::string(caseName(failure.code()));
    } catch (const coding::DecodingError&) {
        return "decoding";
    } catch (const runtime::TaskCancelled&) {
        return "cancelled";
    } catch (const boost::system::system_error& failure) {
        return std::string("system:") + failure.code().category().name();
    }
}

/// tests/support/control_peer.py on loopback, and what it printed; `options` go before the steps.
class ControlPeer : public PrintingPeer {
public:
    ControlPeer(const TemporaryDirectory& directory, const std::vector<std::string>& steps,
                const std::vector<std::string>& options = {})
        : PrintingPeer(directory, "control-peer", arguments(steps, options)) {}

private:
    static std::vector<std::string> arguments(const std::vector<std::string>& steps,
                                              const std::vector<std::string>& options) {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/control_peer.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), steps.begin(), steps.end());
        return argv;
    }
};

/// The owner's direct candidates, which a test changes as it goes.
class TestCandidates {
public:
    explicit TestCandidates(std::vector<DirectRouteCandidate> initial = {}) : candidates_(std::move(initial)) {}

    void set(std::vector<DirectRouteCandidate> candidates) {
        std::lock_guard lock(mutex_);
        candidates_ = std::move(candidates);
    }
    HostCandidateSource source() {
        return [this](const std::optional<std::string>&) {
            std::lock_guard lock(mutex_);
            return candidates_;
        };
    }

private:
    std::mutex mutex_;
    std::vector<DirectRouteCandidate> candidates_;
};

/// A host, its `open` request and its connections, all on one test thread.
class HostControlHarness {
public:
    static constexpr std::int64_t fixedNow = 1'800'000'000;

    explicit HostControlHarness(AccessRoute route = AccessRoute{AccessRoute::Paired{UUID::random(), UUID::random()}},
                                const TestDevice* device = nullptr)
        : device_(device ? *device : ownDevice_), route_(std::move(route)) {}

    HostControlOptions options() {
        HostControlOptions options;
        options.clock = clock.clock();
        options.wallSeconds = wallSeconds;
        options.serviceHostName = "access.vantely.app";
        options.executor = thread.executor();
        // No path watching: the tests signal changes themselves.
        options.pathWatch = [](std::function<void()>) { return std::function<void()>([] {}); };
        return options;
    }

    SignedPairing<RendezvousRequest> openRequest() const {
        return device_.sign(RendezvousRequest{route_, device_.device, RendezvousRequest::Open{leaseID}, wallSeconds(),
                                              UUID::random(), std::nullopt, std::nullopt});
    }

    std::shared_ptr<HostControlConnection> connect(const std::string& url) {
        return HostControlConnection::create(*URL::parse(url), openRequest(), device_.signer(), sourcePlans,
                                             observeSource, candidates.source(), options());
    }
    std::shared_ptr<HostControlConnection> connect(const ControlPeer& peer) {
        return connect("ws://127.0.0.1:" + std::to_string(peer.port()) + "/v3/control/" +
                       std::to_string(route_.shardIndex()));
    }

    void start(const std::shared_ptr<HostControlConnection>& connection) {
        awaitOn(thread.executor(), connection->start());
    }

    /// run() as a task; each offer is kept for awaitOffer().
    runtime::Task<> run(const std::shared_ptr<HostControlConnection>& connection) {
        return run(connection, [this](RelayAllocation allocation) -> runtime::asio::awaitable<void> {
            std::lock_guard lock(offersMutex_);
            offers_.push_back(std::move(allocation));
            offered_.notify_all();
            co_return;
        });
    }
    runtime::Task<> run(const std::shared_ptr<HostControlConnection>& connection, HostControlConnection::OnOffer onOffer) {
        return runtime::spawn(thread.executor(), connection->run(std::move(onOffer)));
    }

    /// Waits for the task's end and rethrows its failure.
    void awaitEnd(const runtime::Task<>& task) {
        runtime::asio::co_spawn(thread.executor(), task.value(), runtime::asio::use_future).get();
    }

    /// Waits for the `count`th offer.
    RelayAllocation awaitOffer(std::size_t count) {
        std::unique_lock lock(offersMutex_);
        offered_.wait(lock, [&] { return offers_.size() >= count; });
        return offers_[count - 1];
    }

    /// Waits until exactly one task sleeps on the virtual clock, until `after` from now.
    void awaitOnlySleeper(runtime::Clock::duration after) const {
        auto deadline = clock.now() + after;
        while (clock.sleeperCount() != 1 || clock.nextDeadline() != deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    const TestDevice& device() const { return device_; }
    const AccessRoute& route() const { return route_; }

    UUID leaseID = UUID::random();
    std::function<std::int64_t()> wallSeconds = [] { return fixedNow; };
    TestCandidates candidates;
    HostControlConnection::SourcePlans sourcePlans = [] { return std::vector<DirectSourcePlan>{}; };
    HostControlConnection::ObserveSource observeSource;
    PeerThread thread;
    /// Gone before the thread: its remaining sleepers wake while the thread still runs.
    runtime::VirtualClock clock;

private:
    TestDevice ownDevice_ = TestDevice::make("Studio Mac");
    const TestDevice& device_;
    AccessRoute route_;
    std::mutex offersMutex_;
    std::condition_variable offered_;
    std::vector<RelayAllocation> offers_;
};

}  // namespace vantely::testing
