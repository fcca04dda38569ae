#pragma once

// The neighbours of a temporary share played by the test: a signer over a
// real host key, a sharing service, host-route networking and a Screen
// Sharing server that offers the guest-consent type, all on a virtual host
// clock. Every call is recorded by name; a call whose name the test holds
// waits until the test releases it, and a held call whose task is cancelled
// records that too.

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/LocalNetwork/NativeGuestReadinessProbe.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "VantelyLinkCore/LinkDeviceIdentity.hpp"
#include "VantelyLinkPlatform/NativeSharing/TemporarySharingManager.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

namespace vantely::testing {

/// The calls the scripted services received and the answers they give.
class SharingScript {
public:
    /// What the service, the route and the server answer; read at each call.
    struct Answers {
        TemporarySharingReply publish{TemporarySharingReply::Ok{}};
        TemporarySharingReply withdraw{TemporarySharingReply::Ok{}};
        TemporarySharingCleanup routeStop = TemporarySharingCleanup::complete;
        /// The security types the Screen Sharing server offers.
        Bytes securityTypes{NativeGuestReadinessProbe::guestConsentSecurityType};
    };

    void answer(const std::function<void(Answers&)>& change) {
        std::lock_guard lock(mutex_);
        change(answers_);
    }
    Answers answers() const {
        std::lock_guard lock(mutex_);
        return answers_;
    }

    /// Makes later calls of `name` wait until release(name).
    void hold(const std::string& name) {
        std::lock_guard lock(mutex_);
        held_.insert(name);
    }
    /// Lets the waiting and later calls of `name` go on.
    void release(const std::string& name) { settle(name, nullptr); }

    void record(std::string name) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(name));
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::size_t count(const std::string& name) const {
        const auto all = calls();
        return static_cast<std::size_t>(std::ranges::count(all, name));
    }
    void waitForCall(const std::string& name) const {
        runtime::testing::waitUntil([&] { return count(name) > 0; }, name.c_str());
    }

    /// Records the call; waits while its name is held.
    runtime::asio::awaitable<void> enter(std::string name) {
        runtime::Completion<> gate;
        {
            std::lock_guard lock(mutex_);
            calls_.push_back(name);
            if (!held_.contains(name)) co_return;
            waiting_[name].push_back(gate);
        }
        bool cancelled = false;
        try {
            auto waiting = gate.wait();
            co_await std::move(waiting);
        } catch (const runtime::TaskCancelled&) {
            cancelled = true;
        }
        if (cancelled) {
            record(name + " cancelled");
            throw runtime::TaskCancelled();
        }
    }

    /// Ends the waiting calls of `name` with `failure` (nothing: they go on).
    void settle(const std::string& name, const std::exception_ptr& failure) {
        std::vector<runtime::Completion<>> waiting;
        {
            std::lock_guard lock(mutex_);
            if (!failure) held_.erase(name);
            waiting.swap(waiting_[name]);
        }
        for (const auto& call : waiting) failure ? call.fail(failure) : call.resume();
    }

    /// The commands the service received.
    std::vector<TemporarySharingCommand> commands() const {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    void keep(const TemporarySharingCommand& command) {
        std::lock_guard lock(mutex_);
        commands_.push_back(command);
    }

private:
    mutable std::mutex mutex_;
    Answers answers_;
    std::vector<std::string> calls_;
    std::set<std::string> held_;
    std::map<std::string, std::vector<runtime::Completion<>>> waiting_;
    std::vector<TemporarySharingCommand> commands_;
};

/// The scripted neighbours of a share and the host they sign for. Call
/// names: identity, signBytes, publish, withdraw, prepareHost, route.start,
/// route.closeAdmission, route.stop, probe.start, probe.receive, probe.close.
class ScriptedSharingServices {
public:
    static constexpr double startWallTime = 1'700'000'000.0;

    std::shared_ptr<SharingScript> script = std::make_shared<SharingScript>();
    TestDevice host = TestDevice::make("Sharing Mac");
    VirtualHostAccessClock clocks{startWallTime};

    /// The request of a share of this host.
    TemporaryShareRequest request() const {
        return {UUID::random(), LinkDeviceIdentity{host.device.id, host.device.publicKey, ""}};
    }

    TemporarySharingServices services(bool networkingQualified = true) const {
        return {signer(), transport(), networking(networkingQualified), screenSharing(), clocks.clock(),
                [] { return false; }};
    }

    PairingSigner signer() const {
        return {[script = script, real = host.signer()] { return identityAfter(script, real); },
                [script = script, real = host.signer()](Bytes bytes) { return signedAfter(script, real, std::move(bytes)); }};
    }

    TemporarySharingTransport transport() const {
        return {[script = script](TemporarySharingCommand command) { return replyTo(script, std::move(command)); }};
    }

    TemporarySharingNetworking networking(bool qualified) const {
        TemporarySharingNetworking networking = TemporarySharingNetworking::unavailable();
        networking.isQualified = qualified;
        networking.prepareHost = [script = script](const TemporaryHostRouteRequest&) {
            script->record("prepareHost");
            PreparedTemporaryHostRoute route;
            route.start = [script] { return passing(script, "route.start"); };
            route.closeAdmission = [script] { script->record("route.closeAdmission"); };
            route.stop = [script] { return routeStopped(script); };
            return route;
        };
        return networking;
    }

    /// A server that sends its banner and the scripted security types; a
    /// held receive ends when the connection closes.
    NativeScreenSharingConnector screenSharing() const {
        return {[script = script] {
            auto served = std::make_shared<ServedBytes>(script->answers().securityTypes);
            GatewayByteStream stream;
            stream.receive = [script, served](std::size_t maximumLength) {
                return receiveFrom(script, served, maximumLength);
            };
            stream.send = [](Bytes, GatewayWritePermit) -> runtime::asio::awaitable<void> { co_return; };
            stream.close = [script, served] {
                {
                    std::lock_guard lock(served->mutex);
                    if (std::exchange(served->closed, true)) return;
                }
                script->record("probe.close");
                script->settle("probe.receive", std::make_exception_ptr(GatewayFailure(GatewayError::closed)));
            };
            return PreparedNativeScreenSharing{std::move(stream), [script] { script->record("probe.start"); }};
        }};
    }

private:
    // Coroutines of their own rather than coroutine lambdas, so what they
    // use lives in their frames.
    using Script = std::shared_ptr<SharingScript>;

    /// What the server sends: its banner and its security types.
    struct ServedBytes {
        explicit ServedBytes(const Bytes& securityTypes) : unread(bytesOf("RFB 003.008\n")) {
            unread.push_back(static_cast<std::uint8_t>(securityTypes.size()));
            append(unread, securityTypes);
        }

        std::mutex mutex;
        Bytes unread;
        bool closed = false;
    };

    static runtime::asio::awaitable<void> passing(Script script, std::string name) {
        auto entering = script->enter(std::move(name));
        co_await std::move(entering);
    }
    static runtime::asio::awaitable<PairingDevice> identityAfter(Script script, PairingSigner real) {
        auto entering = script->enter("identity");
        co_await std::move(entering);
        auto asking = real.identity();
        co_return co_await std::move(asking);
    }
    static runtime::asio::awaitable<Bytes> signedAfter(Script script, PairingSigner real, Bytes bytes) {
        auto entering = script->enter("signBytes");
        co_await std::move(entering);
        auto signing = real.signBytes(std::move(bytes));
        co_return co_await std::move(signing);
    }
    static runtime::asio::awaitable<TemporarySharingReply> replyTo(Script script, TemporarySharingCommand command) {
        const bool publishing = std::holds_alternative<TemporarySharingCommand::Publish>(command.value);
        script->keep(command);
        auto entering = script->enter(publishing ? "publish" : "withdraw");
        co_await std::move(entering);
        const SharingScript::Answers answers = script->answers();
        co_return publishing ? answers.publish : answers.withdraw;
    }
    static runtime::asio::awaitable<TemporarySharingCleanup> routeStopped(Script script) {
        auto entering = script->enter("route.stop");
        co_await std::move(entering);
        co_return script->answers().routeStop;
    }
    static runtime::asio::awaitable<std::optional<Bytes>> receiveFrom(Script script, std::shared_ptr<ServedBytes> served,
                                                                      std::size_t maximumLength) {
        auto entering = script->enter("probe.receive");
        co_await std::move(entering);
        std::lock_guard lock(served->mutex);
        if (served->closed) throw GatewayFailure(GatewayError::closed);
        if (served->unread.empty()) co_return std::nullopt;
        const auto end =
            served->unread.begin() + static_cast<std::ptrdiff_t>(std::min(maximumLength, served->unread.size()));
        Bytes chunk(served->unread.begin(), end);
        served->unread.erase(served->unread.begin(), end);
        co_return chunk;
    }
};

}  // namespace vantely::testing
