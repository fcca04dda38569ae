#pragma once

// The service as availability probes meet it: it resolves a paired route to
// the host the test registered under the route's host id and answers with a
// direct offer really signed by that host, issued now and ending after the
// host's lease; a host without a lease, or an unknown one, gets the
// service's "unavailable". Answers may be held until the test releases them,
// and every step is logged, so a test can tell what ran before what.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "tests/VantelyAccessClient/Routes/DirectRouteTesting.hpp"

namespace vantely::testing {

using Date = std::chrono::system_clock::time_point;

/// A wall clock the test moves by hand.
class HandClock {
public:
    Date now() const {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void advance(std::chrono::seconds by) {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    std::int64_t seconds() const {
        return std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    }

private:
    mutable std::mutex mutex_;
    Date now_{std::chrono::seconds(1'800'000'000)};
};

class ScriptedPresenceService {
public:
    struct Host {
        TestDevice device;
        /// How long the presence lasts from the answer on; none: no presence.
        std::optional<std::chrono::seconds> lease = std::chrono::seconds(90);
        /// How far the clock moves just before this host's answer.
        std::chrono::seconds clockStepBeforeAnswer{0};
    };

    explicit ScriptedPresenceService(HandClock& clock) : clock_(clock) {}

    void add(const UUID& hostID, Host host) {
        std::lock_guard lock(mutex_);
        hosts_.insert_or_assign(hostID, std::move(host));
    }
    void setLease(const UUID& hostID, std::optional<std::chrono::seconds> lease) {
        std::lock_guard lock(mutex_);
        hosts_.at(hostID).lease = lease;
    }
    /// From now on each answer waits until released.
    void holdAnswers() {
        std::lock_guard lock(mutex_);
        holding_ = true;
    }

    /// Waits until `count` requests are held.
    void waitForHeld(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return held_.size() >= count; });
    }
    std::size_t heldCount() const {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    std::vector<UUID> heldHosts() const {
        std::lock_guard lock(mutex_);
        std::vector<UUID> ids;
        for (const auto& entry : held_) ids.push_back(entry.first);
        return ids;
    }
    /// Lets the held request for `hostID` answer.
    void release(const UUID& hostID) {
        std::lock_guard lock(mutex_);
        auto found = held_.find(hostID);
        ASSERT_NE(found, held_.end()) << "no held request for the host";
        found->second.resume();
        log_.push_back("released " + hostID.lowercaseText());
        held_.erase(found);
    }
    void releaseAll() {
        for (const auto& id : heldHosts()) release(id);
    }

    /// The routes asked about, in order.
    std::vector<AccessRoute::Paired> resolved() const {
        std::lock_guard lock(mutex_);
        return resolved_;
    }
    std::size_t probeCount() const { return resolved().size(); }
    /// "asked <host>" and "released <host>" in the order they happened.
    std::vector<std::string> log() const {
        std::lock_guard lock(mutex_);
        return log_;
    }

    RendezvousTransport transport() {
        auto send = [this](SignedPairing<RendezvousRequest> request)
            -> runtime::asio::awaitable<RendezvousResponse::Result> {
            const auto route = std::get<AccessRoute::Paired>(request.payload.route.value);
            auto gate = enter(route);
            if (gate) {
                auto waiting = gate->wait();
                co_await std::move(waiting);
            }
            co_return answer(route);
        };
        return RendezvousTransport(*URL::parse("ws://127.0.0.1/v3/relay"), std::nullopt, send);
    }

private:
    std::optional<runtime::Completion<>> enter(const AccessRoute::Paired& route) {
        std::lock_guard lock(mutex_);
        resolved_.push_back(route);
        log_.push_back("asked " + route.hostID.lowercaseText());
        std::optional<runtime::Completion<>> gate;
        if (holding_) {
            gate.emplace();
            held_.insert_or_assign(route.hostID, *gate);
        }
        changed_.notify_all();
        return gate;
    }

    RendezvousResponse::Result answer(const AccessRoute::Paired& route) {
        std::optional<Host> host;
        {
            std::lock_guard lock(mutex_);
            if (auto found = hosts_.find(route.hostID); found != hosts_.end()) host = found->second;
        }
        if (!host || !host->lease) throw PairingFailure(PairingError::unavailable);
        clock_.advance(host->clockStepBeforeAnswer);
        const std::int64_t now = clock_.seconds();
        const UUID leaseID = UUID::random();
        RendezvousRequest heartbeat{AccessRoute{route},
                                    host->device.device,
                                    RendezvousRequest::Heartbeat{leaseID, 1, {{publicIPv4A, 50000}}},
                                    now,
                                    UUID::random(),
                                    1,
                                    std::nullopt};
        HostPresence presence{host->device.sign(std::move(heartbeat)), leaseID, now + host->lease->count()};
        return RendezvousResponse::Direct{DirectRouteOffer{std::move(presence), publicIPv4A, std::nullopt}};
    }

    HandClock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<UUID, Host> hosts_;
    bool holding_ = false;
    std::map<UUID, runtime::Completion<>> held_;
    std::vector<AccessRoute::Paired> resolved_;
    std::vector<std::string> log_;
};

}  // namespace vantely::testing
