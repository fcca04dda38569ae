#pragma once

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkCore/LinkAccessRuntimeClient.hpp"
#include "VantelyLinkCore/LinkController.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "VantelyLinkUI/LinkApplicationModel.hpp"
#include "VantelyLinkUI/PersistentAccessModel.hpp"
#include "tests/VantelyClient/MainLoopScenarios.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/TestLinkPlatform.hpp"

namespace vantely::testing {

/// What the scripted services answer and what was asked of them, in order.
struct LinkApplicationScript {
    bool identityAvailable = true;
    /// While set, loading the identity waits for it.
    std::optional<runtime::Completion<>> identityGate;
    /// The problem the runtime reports when a temporary share is asked for.
    std::optional<LinkProblem> sharingProblem;
    /// When set, the runtime shares: each request gets this invitation link,
    /// valid for `invitationLifetime`.
    std::optional<std::string> invitationLink;
    std::chrono::seconds invitationLifetime{600};
    LinkDeviceIdentity identity{UUID::random(), Bytes(65, 7), std::string(64, 'F')};
    NativeSharingReadiness readiness{.service = NativeScreenSharingStatus::listenerDetected,
                                     .guest = NativeSharingReadiness::Guest::available,
                                     .verification = NativeSharingReadiness::Verification::verified,
                                     .guestConsentOffered = std::nullopt};
    AfterLoginServiceState service{.backgroundItem = BackgroundItemStatus::notRegistered,
                                   .networkingQualified = true,
                                   .intent = AfterLoginIntent::unset(),
                                   .worker = std::nullopt,
                                   .problem = std::nullopt,
                                   .network = std::nullopt};
    /// "identity", "readiness", "inspect", "enable", "pause", "loginItems".
    std::vector<std::string> calls;
    /// Run inside the worker's pause, before it answers.
    std::function<void()> duringPause;

    int count(const std::string& call) const {
        int found = 0;
        for (const auto& made : calls) found += made == call;
        return found;
    }
};

/// A main event loop run by the test, the virtual clock, an in-memory
/// desktop and scripted identity, readiness and worker; a controller on the
/// main loop over the scripted identity and no sharing runtime.
class LinkApplicationBench {
    // First, so sleepers the clock wakes as it goes find their loop alive.
    boost::asio::io_context context_;
    runtime::MainActor::Installation installation_;

public:
    LinkApplicationBench() : installation_(runtime::MainActor::install(context_.get_executor())) {}
    /// The test's models are gone by now; the tasks they cancelled end here
    /// rather than being left suspended when the loop goes.
    ~LinkApplicationBench() {
        context_.restart();
        while (context_.poll() > 0) context_.restart();
    }

    /// Runs `scenario` on the main executor until it ends. Services on other
    /// threads (a gateway's pool, a journal's writer) hand their results back
    /// to the main loop, so an idle loop is polled again until a limit.
    void play(MainLoopScenario scenario) {
        auto task = runtime::spawn(runtime::MainActor::executor(), reportedScenario(std::move(scenario)));
        const bool ended = eventually([&] {
            settle();
            return task.isFinished();
        });
        if (ended) return;
        ADD_FAILURE() << "the scenario did not end";
        task.cancel();
        while (!task.isFinished() && context_.poll_one() > 0) {
        }
    }

    /// Runs whatever is ready on the main loop.
    void settle() {
        context_.restart();
        context_.poll();
    }

    LinkIdentityClient identityClient() {
        auto shared = script;
        auto load = [shared]() -> runtime::asio::awaitable<LinkDeviceIdentity> {
            shared->calls.push_back("identity");
            if (auto gate = shared->identityGate) co_await gate->wait();
            if (!shared->identityAvailable) throw std::runtime_error("no identity");
            co_return shared->identity;
        };
        auto existing = [shared]() -> runtime::asio::awaitable<std::optional<LinkDeviceIdentity>> {
            if (!shared->identityAvailable) co_return std::nullopt;
            co_return shared->identity;
        };
        return {.loadExisting = existing, .loadOrCreate = load};
    }

    AfterLoginWorkerControls workerControls() {
        auto shared = script;
        auto step = [shared](const char* name) {
            return [shared, name]() -> runtime::asio::awaitable<void> {
                shared->calls.push_back(name);
                if (std::string(name) == "pause" && shared->duringPause) shared->duringPause();
                co_return;
            };
        };
        return {.inspect = [shared]() -> runtime::asio::awaitable<AfterLoginServiceState> {
                    shared->calls.push_back("inspect");
                    co_return shared->service;
                },
                .enable = step("enable"),
                .pause = step("pause"),
                .openLoginItems = [shared] { shared->calls.push_back("loginItems"); },
                .reconcileInstallation = step("reconcile")};
    }

    /// The client of a device without runtime, whose share requests fail
    /// with the script's problem, or, with an invitation link in the
    /// script, are answered with that link.
    LinkAccessRuntimeClient runtimeClient() const {
        const auto& base = LinkAccessRuntimeClient::unavailable();
        LinkRuntimeCapabilities capabilities;
        capabilities.temporarySharingProblem = script->sharingProblem;
        auto start = base.startTemporary;
        if (script->invitationLink) {
            capabilities.temporarySharing = true;
            start = [shared = script](TemporaryShareRequest request) -> runtime::asio::awaitable<PreparedTemporaryShare> {
                co_return PreparedTemporaryShare(request.id, *URL::parse(*shared->invitationLink),
                                                 shared->invitationLifetime, LinkRoute::relay);
            };
        }
        return LinkAccessRuntimeClient(capabilities, start, base.closeTemporaryAdmission, base.stopTemporary,
                                       base.enablePersistent, base.closePersistentAdmission, base.disablePersistent,
                                       base.events);
    }

    std::shared_ptr<LinkController> makeController() {
        return LinkController::make(context_.get_executor(), identityClient(), runtimeClient(),
                                    LinkFeatureFlags{.machinePersistentAccess = false},
                                    LinkClock::over(clock.clock(), [] { return std::chrono::system_clock::now(); }));
    }

    /// Services over the scripted parts; the caller adds or removes some.
    LinkApplicationModel::Services services(std::shared_ptr<DevicePairingModel> pairing) {
        auto shared = script;
        return {.controller = makeController(),
                .pairing = std::move(pairing),
                .authorization = nullptr,
                .gateway = nullptr,
                .workerControls = workerControls(),
                .connectivity = nullptr,
                .diagnostics = nullptr,
                .readNative = [shared]() -> runtime::asio::awaitable<NativeSharingReadiness> {
                    shared->calls.push_back("readiness");
                    co_return shared->readiness;
                },
                .transportTests = TransportTestSettings([] { return TransportTestPolicy::defaultPolicy(); },
                                                        [](const TransportTestPolicy&) {})};
    }

    std::shared_ptr<LinkApplicationModel> make(LinkApplicationModel::Services services) {
        return LinkApplicationModel::make(std::move(services), desktop.platform(clock.clock()), clock.clock());
    }

    /// A live model whose pairing group is the ready two-device fixture.
    std::shared_ptr<LinkApplicationModel> makeWithGroup() {
        return make(services(DevicePairingModel::previewWithGroup()));
    }

    std::shared_ptr<LinkApplicationModel> makePreview(SetupPreview setup,
                                                      PersistentAccessPresentation worker =
                                                          PersistentAccessPresentation::available,
                                                      bool sharing = false) {
        return LinkApplicationModel::preview(sharing, worker, setup, desktop.platform(clock.clock()), clock.clock());
    }

    runtime::asio::any_io_executor executor() { return context_.get_executor(); }

    std::shared_ptr<LinkApplicationScript> script = std::make_shared<LinkApplicationScript>();
    runtime::VirtualClock clock;
    TestLinkPlatform desktop;
};

}  // namespace vantely::testing
