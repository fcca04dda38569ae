/*
 * Builds a pairing coordinator whose surroundings a test can script and inspect. CoordinatorBench
 * creates it on first request and hands it closures for storage, transport, notifications and
 * time. Storage calls are logged and passed on to a real pairing keychain, while commands are
 * recorded by the peer before it answers them or makes them wait. The closures share their state
 * with the bench through shared pointers, under locks or atomics, as the coordinator can run off
 * the test's thread. A test scripts the peer, runs the coordinator's work on the loop, then reads
 * back the groups, commands and bundles told.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Keychain/InMemoryKeychainItemStore.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Pairing/PairingBundleChecks.hpp"
#include "VantelyAccessClient/Pairing/PairingCoordinator.hpp"
#include "VantelyAccessClient/Pairing/PairingKeychain.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyAccessProtocol/PairingFixtures.hpp"

// A coordinator of one test device against a scripted pairing peer, with
// its groups in a pairing keychain over memory and a wall clock the test sets.

namespace vantely::testing {

// The bench's clock starts here and stands still until a test moves it, so expiry limits can be
// tested to the second.
inline constexpr std::int64_t benchStartSeconds = 1'800'000'000;

/// The command's case, or for a query its operation ("group", "ownerStatus", ...).
inline std::string kindOf(const PairingCommand& command) {
    // Queries are told apart by their operation, so a script can answer, hold or count one sort of
    // query without the others.
    if (const auto* query = std::get_if<PairingCommand::Query>(&command.value))
        return std::string(caseName(query->value.payload.operation));
    // The visited value arrives as a const reference; decay_t strips that so the static caseName
    // can be named through the type.
    return std::visit([](const auto& value) { return std::string(std::decay_t<decltype(value)>::caseName); },
                      command.value);
}

/// One test device's pairing keychain over an in-memory store, the calls
/// the coordinator makes of its storage logged by name.
class RecordedPairingStore {
public:
    // A snapshot: the groups as stored at that moment and the logged calls in the order they were
    // made.
    struct Groups {
        std::optional<GroupBundle> owner;
        std::vector<GroupBundle> joined;
        std::vector<std::string> calls;
    };

    explicit RecordedPairingStore(runtime::testing::TestLoop& loop)
        : loop_(loop),
          keychain_(PairingKeychain::create(std::string(PairingKeychain::pairingService),
                                            std::make_shared<keychain::InMemoryKeychainItemStore>(),
                                            loop.executor())) {}

    PairingPersistence persistence() const {
        auto inner = keychain_->persistence();
        // The name is logged before the call is passed on, so a call that then fails is in the log
        // too. The closure holds the log by shared pointer and does not need this object to stay
        // alive.
        auto logged = [calls = calls_](const char* name) {
            calls->withLock([&](auto& list) { list.push_back(name); });
        };
        // The closures are matched to the fields by position. Three of them take a bundle, so a
        // swapped pair could compile and save to the wrong place.
        return PairingPersistence{
            [inner, logged] {
                logged("loadOwner");
                return inner.loadOwner();
            },
            [inner, logged](GroupBundle bundle) {
                logged("saveOwner");
                return inner.saveOwner(std::move(bundle));
            },
            [inner, logged] {
                logged("loadJoined");
                return inner.loadJoined();
            },
            [inner, logged](GroupBundle bundle) {
                logged("saveJoined");
                return inner.saveJoined(std::move(bundle));
            },
            [inner, logged](GroupBundle bundle) {
                logged("replaceOwner");
                return inner.replaceOwner(std::move(bundle));
            }};
    }

    /// The device's signer from the same keychain.
    PairingSigner signer(std::string name, PairingDevice::Kind kind) const {
        return keychain_->signer(std::move(name), kind);
    }

    // Reads the keychain directly instead of through persistence(), so looking at the groups adds
    // nothing to the logged calls.
    Groups groups() const {
        auto record = loop_.run(keychain_->loadGroups());
        auto calls = calls_->withLock([](const auto& list) { return list; });
        return Groups{std::move(record.owner), std::move(record.joined), std::move(calls)};
    }
    // Seeds the owned group, and addJoined a joined one; the flag chooses which. Both bypass the
    // log, so it shows the coordinator's calls alone.
    void setOwner(GroupBundle bundle) const { loop_.run(keychain_->saveGroup(std::move(bundle), true)); }
    void addJoined(GroupBundle bundle) const { loop_.run(keychain_->saveGroup(std::move(bundle), false)); }

private:
    // Held by reference, so the loop must outlive the store.
    runtime::testing::TestLoop& loop_;
    std::shared_ptr<PairingKeychain> keychain_;
    std::shared_ptr<runtime::LockedState<std::vector<std::string>>> calls_ =
        std::make_shared<runtime::LockedState<std::vector<std::string>>>();
};

/// A pairing service that answers each command as the test scripts it,
/// records the canonical JSON of every command, and can hold the replies to
/// one kind of command until the test releases them.
class ScriptedPairingPeer {
public:
    using Answer = std::function<PairingReply(const PairingCommand&)>;

    void answer(Answer answer) {
        state_->withLock([&](State& s) { s.answer = std::move(answer); });
    }
    /// Holds every later command of `kind` until release().
    void hold(std::string kind) {
        state_->withLock([&](State& s) {
            // The kind and its gate change under one lock, so no command can see the new kind with
            // the old gate. A fresh gate keeps this hold apart from one released earlier.
            s.held = std::move(kind);
            s.gate = runtime::Completion<void>{};
        });
    }
    void release() {
        // Clearing the kind under the lock lets later commands pass straight through. The gate is
        // resumed after the lock is given up, so a woken command does not run into it.
        auto gate = state_->withLock([](State& s) {
            s.held.reset();
            return s.gate;
        });
        gate.resume();
    }

    std::vector<std::string> kinds() const {
        return state_->withLock([](const State& s) {
            std::vector<std::string> kinds;
            for (const auto& command : s.received) kinds.push_back(kindOf(command));
            return kinds;
        });
    }
    std::vector<PairingCommand> received() const { return state_->withLock([](const State& s) { return s.received; }); }
    // Filters a copy of the commands, outside the lock. Equal texts mean that two commands were
    // the same in every encoded field.
    std::vector<std::string> texts(const std::string& kind) const {
        std::vector<std::string> texts;
        for (const auto& command : received())
            if (kindOf(command) == kind) texts.push_back(coding::canonicalJSON(command));
        return texts;
    }
    // Counts commands of all kinds, held ones included, since they are recorded before they wait.
    // An inspect followed by a held claim makes two.
    void waitForCommands(std::size_t count) const {
        runtime::testing::waitUntil([&] { return received().size() >= count; }, "the coordinator's commands");
    }

    PairingTransport transport() {
        // Captures the shared state rather than the peer, so a transport inside a coordinator
        // stays usable after the peer is gone.
        return PairingTransport{[state = state_](PairingCommand command) -> runtime::asio::awaitable<PairingReply> {
            // Recording the command and picking its answer and gate happen in one step. A held
            // command therefore keeps the answer function that was set when it arrived, even if
            // the test sets another before release().
            auto [answer, gate] = state->withLock([&](State& s) {
                s.received.push_back(command);
                bool held = s.held && *s.held == kindOf(command);
                return std::pair{s.answer, held ? std::optional(s.gate) : std::nullopt};
            });
            if (gate) co_await gate->wait();
            // Runs outside the lock, so a script may use the peer itself. An exception it throws
            // reaches the coordinator as a transport failure.
            co_return answer(command);
        }};
    }

private:
    struct State {
        // Without a script every command is answered with ok.
        Answer answer = [](const PairingCommand&) { return PairingReply{PairingReply::Ok{}}; };
        std::optional<std::string> held;
        runtime::Completion<void> gate;
        std::vector<PairingCommand> received;
    };
    std::shared_ptr<runtime::LockedState<State>> state_ = std::make_shared<runtime::LockedState<State>>();
};

/// One device's coordinator over a store and a peer of its own.
struct CoordinatorBench {
    explicit CoordinatorBench(runtime::testing::TestLoop& loop, TestDevice device = TestDevice::make("Studio Mac"))
        : loop(loop), device(std::move(device)) {}

    std::shared_ptr<PairingCoordinator> coordinator() {
        // Later calls return the same coordinator until releaseCoordinator(); the next call then
        // builds a new one over the same store and peer, as after a restart. The transport factory
        // ignores its URL, so every service address leads to this peer.
        if (!made)
            made = PairingCoordinator::create(
                loop.executor(), {device.signer(), store.persistence(), *URL::parse("https://access.vantely.app"),
                                  peer.transport(), false,
                                  [transport = peer.transport()](const URL&) { return transport; },
                                  [told = told](GroupBundle bundle) -> runtime::asio::awaitable<void> {
                                      told->withLock([&](auto& list) { list.push_back(std::move(bundle)); });
                                      co_return;
                                  },
                                  [seconds = seconds] { return seconds->load(); }});
        return made;
    }

    template <class T>
    T run(runtime::asio::awaitable<T> work) {
        return loop.run(std::move(work));
    }

    /// Drops the bench's reference to its coordinator.
    void releaseCoordinator() { made.reset(); }

    std::size_t toldCount() const { return told->withLock([](const auto& list) { return list.size(); }); }

    runtime::testing::TestLoop& loop;
    TestDevice device;
    RecordedPairingStore store{loop};
    ScriptedPairingPeer peer;
    // Shared with the coordinator's clock closure: storing a new value here moves its time at
    // once.
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(benchStartSeconds);
    std::shared_ptr<runtime::LockedState<std::vector<GroupBundle>>> told =
        std::make_shared<runtime::LockedState<std::vector<GroupBundle>>>();

private:
    std::shared_ptr<PairingCoordinator> made;
};

/// Expects the task to end with runtime::TaskCancelled.
template <class T>
void expectCancelled(runtime::testing::TestLoop& loop, const runtime::Task<T>& task) {
    // Waits for the task to end; an empty failure means that it succeeded, which the check below
    // also rejects.
    auto failure = runtime::testing::failureOf(loop, task);
    EXPECT_TRUE(failure && runtime::isTaskCancellation(failure)) << "the operation was not cancelled";
}

}  // namespace vantely::testing
