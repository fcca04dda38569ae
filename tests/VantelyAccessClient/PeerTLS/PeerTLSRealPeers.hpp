#pragma once

// Peer TLS connections and listeners over real TLS transports on loopback,
// with their deadlines on a virtual clock: the fixture of the tests whose
// peers are real.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerTLSTesting.hpp"

namespace vantely::testing {

inline PeerTLSIdentity freshIdentity() { return PeerTLSIdentity(crypto::P256PrivateKey::generate()); }

/// Accepts exactly one key, as a paired device pins its peer; counts the
/// handshakes that asked.
class KeyPin {
public:
    explicit KeyPin(Bytes pinned) : pinned_(std::make_shared<const Bytes>(std::move(pinned))) {}

    PeerTLSOptions::PeerKeyPredicate predicate() const {
        return [pinned = pinned_, asked = asked_](const Bytes& key) {
            bool accepted = key == *pinned;
            ++*asked;
            return accepted;
        };
    }
    int asked() const { return asked_->load(); }
    const Bytes& pinned() const { return *pinned_; }

private:
    std::shared_ptr<const Bytes> pinned_;
    std::shared_ptr<std::atomic<int>> asked_ = std::make_shared<std::atomic<int>>(0);
};

/// The connections a listener handed to its handlers.
class HandedConnections {
public:
    struct Entry {
        std::shared_ptr<PeerTLSConnection> connection;
        bool toCarrier = false;
    };

    /// A handler that keeps the connection open and ends at once.
    PeerTLSListener::Handler handler(bool carrier) {
        return [this, carrier](std::shared_ptr<PeerTLSConnection> connection) {
            std::lock_guard lock(mutex_);
            entries_.push_back({std::move(connection), carrier});
            return finished();
        };
    }
    std::vector<Entry> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }
    void closeAll() {
        for (const auto& entry : entries()) entry.connection->close();
        std::lock_guard lock(mutex_);
        entries_.clear();
    }

private:
    static runtime::asio::awaitable<void> finished() { co_return; }

    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

class RealPeersFixture : public ::testing::Test {
protected:
    void TearDown() override {
        for (const auto& listener : listeners_) listener->close();
        handed.closeAll();
        for (const auto& connection : dialled_) connection->close();
        listeners_.clear();
        dialled_.clear();
        // Cancelled timers leave the virtual clock before it goes away.
        waitUntil([&] { return virtualClock.sleeperCount() == 0; }, "timers gone");
        // Transports are torn down on the process-wide executors; the last one
        // lets go of its TLS parameters. The test ends after that, so no TLS
        // work of one test overlaps the next one or the program's exit.
        waitUntil(
            [&] {
                std::lock_guard lock(parametersMutex_);
                return std::all_of(parametersMade_.begin(), parametersMade_.end(),
                                   [](const auto& made) { return made.expired(); });
            },
            "TLS parameters released");
    }

    /// A started listener of `identity` (on loopback only unless
    /// `loopbackOnly` is false), accepting peers `peerKey` admits; its system
    /// listener pauses after a failed accept on `acceptPauses` when given.
    std::shared_ptr<PeerTLSListener> listen(const PeerTLSIdentity& identity, PeerTLSOptions::PeerKeyPredicate peerKey,
                                            bool withCarrier = false,
                                            std::optional<runtime::Clock> acceptPauses = std::nullopt,
                                            bool loopbackOnly = true) {
        PeerTLSListener::Configuration configuration;
        if (acceptPauses)
            configuration.systemListener = [pauses = *acceptPauses](
                                               std::shared_ptr<const net::TLSParameters> parameters, std::uint16_t port,
                                               bool loopbackOnly) {
                return net::TransportListener::create(traversalExecutor(), std::move(parameters), port, loopbackOnly,
                                                      pauses);
            };
        configuration.ports = {40000, 59999};
        configuration.applicationProtocol = userProtocol;
        configuration.loopbackOnly = loopbackOnly;
        configuration.parameters = [this, identity, peerKey]() { return parametersFor(identity, peerKey); };
        configuration.accept = handed.handler(false);
        configuration.clock = clock;
        auto listener = PeerTLSListener::create(std::move(configuration));
        if (withCarrier) listener->setCarrier(handed.handler(true));
        listeners_.push_back(listener);
        loop.run([listener] { return listener->start(); });
        return listener;
    }

    /// A connection that dials `host` (127.0.0.1 unless given) at `port` as `identity`.
    std::shared_ptr<PeerTLSConnection> dial(std::uint16_t port, const PeerTLSIdentity& identity,
                                            PeerTLSOptions::PeerKeyPredicate peerKey,
                                            const std::string& protocol = userProtocol,
                                            const std::string& host = "127.0.0.1") {
        auto parameters = tracked(PeerTLSOptions::parameters(identity, protocol, std::move(peerKey)));
        auto connection = PeerTLSConnection::dial(net::HostPortEndpoint{host, port}, std::move(parameters),
                                                  protocol, clock, nullptr);
        dialled_.push_back(connection);
        return connection;
    }

    runtime::Task<void> spawnStart(const std::shared_ptr<PeerTLSConnection>& connection) {
        return runtime::spawn(loop.executor(), [connection]() { return connection->start(); });
    }

    /// How a start ended: nothing when it succeeded.
    std::exception_ptr startFailure(const std::shared_ptr<PeerTLSConnection>& connection) {
        try {
            loop.wait(spawnStart(connection));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }

    runtime::VirtualClock virtualClock;
    HostAccessClock clock = HostAccessClock::over(virtualClock.clock(), [] { return 1'700'000'000.0; });
    TestLoop loop;
    HandedConnections handed;

private:
    runtime::asio::awaitable<std::shared_ptr<net::TLSParameters>> parametersFor(PeerTLSIdentity identity,
                                                                               PeerTLSOptions::PeerKeyPredicate peerKey) {
        co_return tracked(PeerTLSOptions::parameters(identity, userProtocol, std::move(peerKey)));
    }
    std::shared_ptr<net::TLSParameters> tracked(std::shared_ptr<net::TLSParameters> parameters) {
        std::lock_guard lock(parametersMutex_);
        parametersMade_.push_back(parameters);
        return parameters;
    }

    std::vector<std::shared_ptr<PeerTLSListener>> listeners_;
    std::vector<std::shared_ptr<PeerTLSConnection>> dialled_;
    std::mutex parametersMutex_;
    std::vector<std::weak_ptr<const net::TLSParameters>> parametersMade_;
};

}  // namespace vantely::testing
