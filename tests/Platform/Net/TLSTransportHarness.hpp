#pragma once

// What the TLS transport tests share: throw-away identities made by
// make_test_certificates.py, a recorder of a transport's or a listener's
// reports, and blocking forms of receive and send for the test thread.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Net/SecureTransport.hpp"
#include "Platform/Net/TLSParameters.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "tests/Platform/Net/LoopbackTestSockets.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::net::testing {

/// Bounds every wait of these tests so a broken transport fails the test
/// instead of hanging it; no expectation depends on it.
inline constexpr std::chrono::seconds patience{20};

inline const std::string testProtocol = "vantely-test/1";

/// The identities of make_test_certificates.py, made once per test program.
class TestIdentities {
public:
    static const TestIdentities& shared() {
        static const TestIdentities identities;
        return identities;
    }

    std::string file(const std::string& name) const { return directory_.file(name); }
    Bytes bytes(const std::string& name) const { return bytesOf(directory_.read(name)); }
    TLSCredentials credentials(const std::string& name) const {
        return {bytes(name + ".der"), bytes(name + ".scalar")};
    }

private:
    TestIdentities() {
        auto made = vantely::testing::runProcess({"/usr/bin/python3",
                                                  vantely::testing::sourceDirectory() +
                                                      "/tests/Platform/Net/make_test_certificates.py",
                                                  directory_.path()});
        if (made.exitCode != 0) throw std::runtime_error("make_test_certificates.py failed");
    }
    vantely::testing::TemporaryDirectory directory_;
};

/// Accepts exactly one certificate, as the peer channel's pinning does; keeps
/// the chains it was shown.
class ChainRecorder {
public:
    PeerChainCheck check(bool accept = true) {
        return [this, accept](const std::vector<Bytes>& chain) {
            std::lock_guard lock(mutex_);
            seen_.push_back(chain);
            return accept && chain.size() == 1;
        };
    }
    std::vector<std::vector<Bytes>> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::vector<Bytes>> seen_;
};

/// The states a transport or listener reported.
template <class State>
class Reports {
public:
    using Entry = std::pair<State, boost::system::error_code>;

    void record(State state, boost::system::error_code error) {
        std::lock_guard lock(mutex_);
        states_.emplace_back(state, error);
        changed_.notify_all();
    }

    /// The first report of one of `wanted`; a failed test and nothing when
    /// none comes.
    std::optional<Entry> waitFor(std::vector<State> wanted) {
        std::unique_lock lock(mutex_);
        std::optional<Entry> found;
        bool arrived = changed_.wait_for(lock, patience, [&] {
            for (const auto& entry : states_)
                for (auto state : wanted)
                    if (entry.first == state) {
                        found = entry;
                        return true;
                    }
            return false;
        });
        EXPECT_TRUE(arrived) << "no awaited state was reported";
        return found;
    }

    std::vector<Entry> states() const {
        std::lock_guard lock(mutex_);
        return states_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Entry> states_;
};

using TransportReports = Reports<TransportState>;
using ListenerReports = Reports<ListenerState>;

inline SecureTransport::Handlers handlersFor(const std::shared_ptr<TransportReports>& reports) {
    return {[reports](TransportState state, boost::system::error_code error) { reports->record(state, error); }, {}};
}

/// A started transport with its reports.
struct StartedTransport {
    std::shared_ptr<SecureTransport> transport;
    std::shared_ptr<TransportReports> reports = std::make_shared<TransportReports>();

    void start() { transport->start(handlersFor(reports)); }
    std::optional<TransportReports::Entry> settle() {
        return reports->waitFor({TransportState::ready, TransportState::failed, TransportState::cancelled});
    }
};

struct Received {
    std::optional<Bytes> bytes;
    bool complete = false;
    boost::system::error_code error;
};

inline std::future<Received> receiveFrom(SecureTransport& transport, std::size_t maximumLength) {
    auto promise = std::make_shared<std::promise<Received>>();
    transport.receive(maximumLength, [promise](std::optional<Bytes> bytes, bool complete, boost::system::error_code error) {
        promise->set_value({std::move(bytes), complete, error});
    });
    return promise->get_future();
}

inline std::future<boost::system::error_code> sendTo(SecureTransport& transport, Bytes bytes) {
    auto promise = std::make_shared<std::promise<boost::system::error_code>>();
    transport.send(std::move(bytes), [promise](boost::system::error_code error) { promise->set_value(error); });
    return promise->get_future();
}

/// The future's value, or a failed test and a default value when it does not come.
template <class T>
T await(std::future<T> future) {
    if (future.wait_for(patience) != std::future_status::ready) {
        ADD_FAILURE() << "a completion did not come";
        return T{};
    }
    return future.get();
}

/// Waits until something listens on 127.0.0.1 or [::] at `port` (read from
/// /proc/net/tcp and tcp6, so no probing connection reaches the listener).
bool waitUntilListening(std::uint16_t port);

}  // namespace vantely::net::testing
