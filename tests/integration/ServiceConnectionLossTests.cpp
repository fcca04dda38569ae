// Connections to the service when the service goes away. Over TLS on
// loopback, what a real connection meets when the service is killed under it
// or is away (a connection ended without close_notify, a refused connection)
// is worth another attempt, and a certificate it cannot trust is not. A
// relayed session with a direct carrier outlives its relay when the service
// is killed and started again on its port and state: the restarted service
// no longer knows the relay session and refuses the re-attachments, the
// relay is given up, and the bytes go on over the direct carrier, exact.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Net/HTTP/WebSocketConnection.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Relay/RelayReattachment.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "VantelyAccessClient/Transport/PlatformErrorClassification.hpp"
#include "VantelyAccessClient/Transport/ReconnectBackoff.hpp"
#include "VantelyAccessClient/Traversal/AdaptivePeerTunnel.hpp"
#include "VantelyAccessProtocol/PairingError.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/integration/AllocatedRelaySession.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;
namespace asio = runtime::asio;

/// How `work` failed; null when it did not.
template <class Work>
std::exception_ptr failureOfWork(Work work) {
    try {
        work();
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

class ServiceConnectionOverTLS : public ::testing::Test {
protected:
    /// The name in the service's certificate, which names 127.0.0.1 too.
    static constexpr const char* hostName = "access.vantely.app";

    void SetUp() override {
        ASSERT_TRUE(makeTestAuthority(directory_, hostName));
        service_ = std::make_unique<ServiceStandIn>(directory_, "127.0.0.1:" + std::to_string(port_), true);
        ASSERT_TRUE(service_->answers(client_));
    }

    /// A control socket to the service, as `host` names it.
    std::shared_ptr<net::http::WebSocketConnection> controlSocket(const std::string& host = "127.0.0.1") {
        auto url = URL::parse("wss://" + host + ":" + std::to_string(port_) + "/v3/control/0");
        return net::http::WebSocketConnection::create(
            thread_.executor(), *url,
            net::http::WebSocketOptions{std::string(service_subprotocol::control), 16384, std::nullopt});
    }

    TemporaryDirectory directory_;
    std::uint16_t port_ = unusedLoopbackPort();
    ScopedCertificateAuthority authority_{directory_.file("ca.pem")};
    std::unique_ptr<ServiceStandIn> service_;
    ServiceTestClient client_{ServiceTestAddress{hostName, port_, "127.0.0.1", true}};
    PeerThread thread_;
};

TEST_F(ServiceConnectionOverTLS, WhatTheServiceGoingAwayDoesIsRetriedAndAnUntrustedCertificateIsNot) {
    {
        SCOPED_TRACE("a certificate for another name");
        auto error = failureOfWork([&] { awaitOn(thread_.executor(), controlSocket("localhost")->connect()); });
        ASSERT_TRUE(error);
        EXPECT_FALSE(shouldRetryServiceConnection(error));
    }
    {
        SCOPED_TRACE("a certificate of an authority the client does not trust");
        ScopedCertificateAuthority none("/dev/null");
        auto error = failureOfWork([&] { awaitOn(thread_.executor(), controlSocket()->connect()); });
        ASSERT_TRUE(error);
        EXPECT_FALSE(shouldRetryServiceConnection(error));
    }
    {
        SCOPED_TRACE("the service killed under an open connection");
        auto socket = controlSocket();
        awaitOn(thread_.executor(), socket->connect());
        // The challenge: the connection is the service's now.
        awaitOn(thread_.executor(), socket->receive());
        EXPECT_EQ(service_->process().crash(), 128 + SIGKILL);
        auto error = failureOfWork([&] { awaitOn(thread_.executor(), socket->receive()); });
        ASSERT_TRUE(error);
        // TLS ended without close_notify: a failure of the channel between
        // devices, but a service that went away.
        auto platform = platformErrorOf(error);
        ASSERT_TRUE(platform);
        EXPECT_EQ(platform->layer, PlatformError::Layer::tls);
        EXPECT_FALSE(shouldRetryConnection(error));
        EXPECT_TRUE(shouldRetryServiceConnection(error));
    }
    {
        SCOPED_TRACE("the service away");
        auto error = failureOfWork([&] { awaitOn(thread_.executor(), controlSocket()->connect()); });
        ASSERT_TRUE(error);
        EXPECT_TRUE(shouldRetryServiceConnection(error));
    }
}

/// How each of an end's re-attachments ended: "epoch N", "refused" (the
/// relay's 4003) or "failed".
class ReattachmentOutcomes {
public:
    void add(std::string outcome) {
        std::lock_guard lock(mutex_);
        outcomes_.push_back(std::move(outcome));
    }
    std::vector<std::string> sofar() const {
        std::lock_guard lock(mutex_);
        return outcomes_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> outcomes_;
};

asio::awaitable<TraversalRelayReplacement> reattachRecording(std::shared_ptr<RelayReattachment> reattachment,
                                                             std::shared_ptr<ReattachmentOutcomes> outcomes) {
    std::exception_ptr failure;
    try {
        TraversalRelayReplacement replacement = co_await reattachment->reattach();
        outcomes->add("epoch " + std::to_string(replacement.epoch));
        co_return replacement;
    } catch (const PairingFailure& refusal) {
        outcomes->add(refusal.code() == PairingError::unauthorized ? "refused" : "failed");
        failure = std::current_exception();
    } catch (...) {
        outcomes->add("failed");
        failure = std::current_exception();
    }
    std::rethrow_exception(failure);
}

/// Every carrier an end reported, oldest first.
class ReportedPaths {
public:
    void add(const PeerCarriagePath& path) {
        std::lock_guard lock(mutex_);
        paths_.push_back(path);
    }
    bool onDirectUDP() const {
        std::lock_guard lock(mutex_);
        return !paths_.empty() && std::holds_alternative<PeerCarriagePath::DirectUDP>(paths_.back().value);
    }

private:
    mutable std::mutex mutex_;
    std::vector<PeerCarriagePath> paths_;
};

/// Sends the pattern's bytes from `offset` to `end`, adding them to `hasher`.
asio::awaitable<void> sendPatternPart(OpaqueRelayStream stream, crypto::SHA256Hasher& hasher, std::uint64_t offset,
                                      std::uint64_t end) {
    constexpr std::size_t chunkLength = 16 * 1024;
    while (offset < end) {
        auto length = static_cast<std::size_t>(std::min<std::uint64_t>(chunkLength, end - offset));
        Bytes chunk = patternChunk(offset, length);
        hasher.update(chunk);
        co_await stream.send(std::move(chunk));
        offset += length;
    }
}

/// What an end of a session that outlives the service's crash tells.
struct CrashedServiceEnd {
    std::shared_ptr<ReattachmentOutcomes> outcomes = std::make_shared<ReattachmentOutcomes>();
    std::shared_ptr<ReportedPaths> paths = std::make_shared<ReportedPaths>();
};

class RelayRecoveryThroughAServiceCrash : public AllocatedRelaySession {
protected:
    /// An end joined on its reattachment's first socket, its tunnel on the
    /// relay and a direct loopback path, recovering the relay when it is lost.
    JoinedEnd joinedEnd(const RelayAllocation& allocation, const TestDevice& device, const TestDevice& peer,
                        const CrashedServiceEnd& told) {
        TraversalConfiguration configuration = loopbackTraversalConfiguration(true);
        configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
        configuration.localCandidateProvider = [](std::uint16_t port) {
            return std::vector<TraversalEndpoint>{{"::1", port}};
        };
        auto reconnect = [outcomes = told.outcomes](std::shared_ptr<RelayReattachment> reattachment) -> RelayReconnect {
            return [reattachment, outcomes] { return reattachRecording(reattachment, outcomes); };
        };
        auto onPath = [paths = told.paths](const PeerCarriagePath& path) { paths->add(path); };
        return AllocatedRelaySession::joinedEnd(allocation, device, peer, std::move(configuration), reconnect,
                                                std::move(onPath));
    }
};

TEST_F(RelayRecoveryThroughAServiceCrash, TheSessionCarriesOnOverItsDirectCarrierAndTheBytesStayExact) {
    constexpr std::uint64_t total = 4 << 20;
    ASSERT_EQ(hostAllocation_.carrierVersion, std::optional<std::int64_t>(1));
    CrashedServiceEnd hostTold;
    CrashedServiceEnd controllerTold;
    auto host = joinedEnd(hostAllocation_, pairing_.owner, pairing_.claimant, hostTold);
    auto controller = joinedEnd(controllerAllocation_, pairing_.claimant, pairing_.owner, controllerTold);
    auto [hostStream, controllerStream] = startBoth(host, controller);
    auto executor = traversalExecutor();
    ASSERT_TRUE(eventually([&] { return hostTold.paths->onDirectUDP() && controllerTold.paths->onDirectUDP(); }))
        << "the ends never carried on a direct path";

    auto receiving = runtime::spawn(executor, receiveDigest(controllerStream, total));
    crypto::SHA256Hasher sent;
    awaitOn(executor, sendPatternPart(hostStream, sent, 0, total / 2));

    // Both relay sockets break with the service; their recoveries find it
    // away, then back without the relay session.
    EXPECT_EQ(service_.crash(), 128 + SIGKILL);
    service_.restart({});
    ASSERT_TRUE(service_.answers());
    auto refused = [](const CrashedServiceEnd& end) {
        auto outcomes = end.outcomes->sofar();
        return std::find(outcomes.begin(), outcomes.end(), "refused") != outcomes.end();
    };
    ASSERT_TRUE(eventually([&] { return refused(hostTold) && refused(controllerTold); }))
        << "the restarted service never refused a re-attachment";

    awaitOn(executor, sendPatternPart(hostStream, sent, total / 2, total));
    auto digest = sent.finish();
    EXPECT_EQ(awaitOn(executor, receiving.value()), Bytes(digest.begin(), digest.end()));
    for (const auto* told : {&hostTold, &controllerTold}) {
        auto outcomes = told->outcomes->sofar();
        EXPECT_TRUE(std::none_of(outcomes.begin(), outcomes.end(),
                                 [](const std::string& outcome) { return outcome.starts_with("epoch"); }));
    }
    for (auto* end : {&host, &controller}) {
        end->tunnel->close();
        end->reattachment->close();
    }
}

}  // namespace
}  // namespace vantely::testing
