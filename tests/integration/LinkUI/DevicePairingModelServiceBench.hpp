#pragma once

// Two Macs' pairing models against the service stand-in on loopback: each
// device with a file keychain in a folder of its own, a coordinator, a
// transport that logs the kind of every command (and may run a hook just
// before one), and a model on the test's main loop with the real clock.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "Platform/Keychain/FileKeychainItemStore.hpp"
#include "Platform/Runtime/MainActor.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "VantelyAccessClient/Transport/AccessDiagnostics.hpp"
#include "VantelyLinkUI/DevicePairingModel.hpp"
#include "tests/integration/PairingServiceDevices.hpp"
#include "tests/support/TestLinkPlatform.hpp"

namespace vantely::testing {

/// A transport that logs each command's kind as sent ("claim") and as
/// answered ("claim:ok", "claim:failed"), and may run a hook once before the
/// next command of one kind.
class DevicePairingLoggedTransport {
public:
    explicit DevicePairingLoggedTransport(PairingTransport inner) : inner_(std::move(inner)) {}

    void beforeNext(std::string kind, std::function<void()> hook) {
        std::lock_guard lock(state_->mutex);
        state_->hookKind = std::move(kind);
        state_->hook = std::move(hook);
    }
    std::vector<std::string> log() const {
        std::lock_guard lock(state_->mutex);
        return state_->log;
    }
    std::size_t count(const std::string& entry) const {
        auto entries = log();
        return static_cast<std::size_t>(std::count(entries.begin(), entries.end(), entry));
    }

    PairingTransport transport() const {
        return PairingTransport{[inner = inner_,
                                 state = state_](PairingCommand command) -> runtime::asio::awaitable<PairingReply> {
            auto kind = kindOf(command);
            std::function<void()> hook;
            {
                std::lock_guard lock(state->mutex);
                state->log.push_back(kind);
                if (state->hookKind == kind) {
                    hook = std::exchange(state->hook, nullptr);
                    state->hookKind.reset();
                }
            }
            if (hook) hook();
            bool answered = false;
            struct Outcome {
                std::shared_ptr<State> state;
                std::string kind;
                bool& answered;
                ~Outcome() {
                    std::lock_guard lock(state->mutex);
                    state->log.push_back(kind + (answered ? ":ok" : ":failed"));
                }
            } outcome{state, kind, answered};
            auto sending = inner.send(std::move(command));
            auto reply = co_await std::move(sending);
            answered = !std::holds_alternative<PairingReply::Failure>(reply.value);
            co_return reply;
        }};
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<std::string> log;
        std::optional<std::string> hookKind;
        std::function<void()> hook;
    };
    PairingTransport inner_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The diagnostic events recorded while it lives.
class DevicePairingRecordedEvents {
public:
    DevicePairingRecordedEvents() {
        AccessDiagnostics::installSink([state = state_](const AccessDiagnosticEvent& event) {
            std::lock_guard lock(state->mutex);
            state->events.push_back(event);
        });
    }
    ~DevicePairingRecordedEvents() { AccessDiagnostics::installSink(nullptr); }
    DevicePairingRecordedEvents(const DevicePairingRecordedEvents&) = delete;
    DevicePairingRecordedEvents& operator=(const DevicePairingRecordedEvents&) = delete;

    /// The outcomes of the events of `stage`, in order.
    std::vector<AccessDiagnosticEvent::Outcome> outcomes(AccessDiagnosticEvent::Stage stage) const {
        std::lock_guard lock(state_->mutex);
        std::vector<AccessDiagnosticEvent::Outcome> found;
        for (const auto& event : state_->events)
            if (event.stage == stage) found.push_back(event.outcome);
        return found;
    }

private:
    struct State {
        std::mutex mutex;
        std::vector<AccessDiagnosticEvent> events;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

/// The test's main loop, run by the test thread while it waits for a condition.
class DevicePairingMainLoop {
public:
    DevicePairingMainLoop() : installation_(runtime::MainActor::install(main_.get_executor())) {}

    /// Runs the main loop until `done` holds; false after a minute.
    bool until(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done()) {
            if (std::chrono::steady_clock::now() > giveUp) return false;
            main_.restart();
            main_.run_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    /// Starts `operation` as a task on the main loop.
    template <class Operation>
    runtime::Task<void> start(Operation operation) {
        return runtime::spawn(main_.get_executor(), std::move(operation));
    }

    /// Runs `operation` on the main loop to its end.
    template <class Operation>
    void run(Operation operation) {
        auto task = start(std::move(operation));
        ASSERT_TRUE(until([&] { return task.isFinished(); })) << "the model's operation did not end";
    }

private:
    boost::asio::io_context main_;
    runtime::MainActor::Installation installation_;
};

/// One Mac: its keychain in a folder of its own, its coordinator and its model.
struct DevicePairingMac {
    DevicePairingMac(runtime::testing::TestLoop& loop, const URL& origin, TestLinkPlatform& desktop,
                     const std::string& name)
        : name(name),
          keychain(PairingKeychain::create(std::string(PairingKeychain::pairingService),
                                           std::make_shared<keychain::FileKeychainItemStore>(
                                               std::filesystem::path(root.path()) / "keychain"),
                                           loop.executor())),
          logged(PairingTransport::live(origin, true, loop.executor())) {
        auto signer = keychain->signer(name, PairingDevice::Kind::mac);
        device = loop.run(signer.identity());
        coordinator = PairingCoordinator::create(
            loop.executor(), {signer, keychain->persistence(), origin, logged.transport(), true,
                              [transport = logged.transport()](const URL&) { return transport; },
                              [](GroupBundle) -> runtime::asio::awaitable<void> { co_return; }, clock.now()});
        model = DevicePairingModel::create(coordinator, desktop.platform(runtime::Clock::continuous()));
    }

    std::size_t members() const { return model->group() ? model->group()->members.size() : 0; }

    std::string name;
    TemporaryDirectory root;
    DeviceWallClock clock;
    std::shared_ptr<PairingKeychain> keychain;
    DevicePairingLoggedTransport logged;
    PairingDevice device;
    std::shared_ptr<PairingCoordinator> coordinator;
    std::shared_ptr<DevicePairingModel> model;
};

/// The stand-in and two Macs, the owner "Studio Mac" and the claimant "Desk Mac", sharing one clipboard.
struct DevicePairingServiceTest : ::testing::Test {
    using Phase = DevicePairingModel::Phase;
    using Preparation = DevicePairingModel::Preparation;

    void SetUp() override { ASSERT_TRUE(service.answers()); }
    /// The models' cancelled tasks end on the main loop while the
    /// coordinators' pool still serves them: a task left on either loop
    /// would otherwise outlive the other loop it reaches.
    void TearDown() override {
        owner.model.reset();
        claimant.model.reset();
        EXPECT_TRUE(main.until([&] {
            return owner.coordinator.use_count() == 1 && claimant.coordinator.use_count() == 1;
        })) << "a task still holds a coordinator";
    }

    /// Both Macs prepare their own groups.
    void prepareBoth() {
        main.run([&] { return owner.model->prepare(); });
        main.run([&] { return claimant.model->prepare(); });
        ASSERT_EQ(owner.model->preparation(), Preparation{Preparation::Ready{}});
        ASSERT_EQ(claimant.model->preparation(), Preparation{Preparation::Ready{}});
    }

    /// The owner opens an invitation and copies its link.
    void openInvitation() {
        owner.model->presentInvitation();
        main.run([&] { return owner.model->startInvitation(); });
        ASSERT_TRUE(owner.model->phase().is<Phase::Invitation>());
        main.run([&] { return owner.model->copyLink(); });
        ASSERT_TRUE(owner.model->copied());
    }

    /// The claimant pastes the link and joins; both then wait for the owner's approval.
    void claimInvitation() {
        claimant.model->beginJoining();
        main.run([&] { return claimant.model->pasteJoinLink(); });
        ASSERT_TRUE(claimant.model->phase().is<Phase::JoinReady>());
        main.run([&] { return claimant.model->join(); });
        ASSERT_TRUE(claimant.model->phase().is<Phase::JoinWaiting>());
        ASSERT_TRUE(main.until([&] { return owner.model->phase().is<Phase::Approval>(); }));
    }

    /// Both Macs end in one two-member group.
    void pairBoth() {
        prepareBoth();
        openInvitation();
        claimInvitation();
        main.run([&] { return owner.model->approve(); });
        ASSERT_EQ(owner.model->phase(), Phase{Phase::Complete{claimant.name}});
        ASSERT_TRUE(main.until([&] { return claimant.model->phase().is<Phase::Complete>(); }));
        ASSERT_EQ(owner.members(), 2u);
        ASSERT_EQ(claimant.members(), 2u);
    }

    /// The stand-in's process id, found among this process's children by its port.
    pid_t serviceProcessID() const {
        const std::string listen = "127.0.0.1:" + std::to_string(service.port());
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream status(entry.path() / "status");
            std::string line;
            bool child = false;
            while (std::getline(status, line))
                if (line.rfind("PPid:", 0) == 0) child = std::stoi(line.substr(5)) == getpid();
            if (!child) continue;
            std::ifstream commandLine(entry.path() / "cmdline");
            std::stringstream arguments;
            arguments << commandLine.rdbuf();
            if (arguments.str().find(listen) != std::string::npos) return std::stoi(entry.path().filename());
        }
        return -1;
    }

    LoopbackServiceStandIn service;
    URL origin = *URL::parse(service.origin("http"));
    runtime::testing::TestLoop loop;
    DevicePairingMainLoop main;
    TestLinkPlatform desktop;
    DevicePairingMac owner{loop, origin, desktop, "Studio Mac"};
    DevicePairingMac claimant{loop, origin, desktop, "Desk Mac"};
};

}  // namespace vantely::testing
