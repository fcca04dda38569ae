// The mapping link against the real service it starts: requests answered,
// pushed states handed on, the service's death told as an interruption, an
// impostor on its socket refused without a byte, and a caller that gives up
// leaving the connection as it was.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingXPCLink.hpp"
#include "tests/integration/MappingClient/MappingClientHome.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

using namespace std::chrono_literals;

/// What the link called back with.
struct LinkTestEvents {
    // The link's handlers write these fields and the test body reads them, so each access takes
    // this lock.
    std::mutex mutex;
    int interruptions = 0;
    std::vector<std::string> states;
};

class MappingXPCLinkTest : public ::testing::Test {
protected:
    MappingServiceHome home;
    // Initialised from `home`, so it has to be declared after it. It sets the environment before
    // the link exists, because a service started later inherits it.
    MappingClientDataHome dataHome{home.dataDirectory()};
    /// Times the requests only; the service's start runs on real time.
    runtime::VirtualClock timeoutClock;
    PeerThread thread;
    std::shared_ptr<LinkTestEvents> events = std::make_shared<LinkTestEvents>();
    // Declared last because makeLink() reads `home`, `timeoutClock`, `thread` and `events`, and
    // members are initialised in declaration order.
    std::shared_ptr<MappingXPCLink> link = makeLink();

    std::shared_ptr<MappingXPCLink> makeLink() {
        MappingXPCLink::Settings settings;
        settings.client = mappingClientSettings(home);
        settings.clock = timeoutClock.clock();
        settings.executor = thread.executor();
        auto made = MappingXPCLink::make(std::move(settings));
        // The handlers capture the shared events rather than the fixture, so a late callback still
        // has somewhere valid to write.
        made->setHandlers(
            [events = events] {
                std::lock_guard lock(events->mutex);
                ++events->interruptions;
            },
            [events = events](std::string_view document) {
                std::lock_guard lock(events->mutex);
                // Stored as a string of its own, since the view need not outlive the callback.
                events->states.emplace_back(document);
            });
        return made;
    }

    std::string request(std::string command) { return awaitOn(thread.executor(), link->request(std::move(command))); }

    // Gives nothing when the command was answered, so comparing the result with an expected error
    // then fails. An exception of another type passes through and fails the test.
    std::optional<MappingServiceError> failureOf(std::string command) {
        try {
            request(std::move(command));
        } catch (const MappingServiceFailure& failure) {
            return failure.code();
        }
        return std::nullopt;
    }

    int interruptions() {
        std::lock_guard lock(events->mutex);
        return events->interruptions;
    }
    std::size_t stateCount() {
        std::lock_guard lock(events->mutex);
        return events->states.size();
    }

    pid_t servingPid() {
        auto pid = home.servingPid("app");
        EXPECT_TRUE(pid);
        return pid.value_or(0);
    }
};

TEST_F(MappingXPCLinkTest, RequestsAreAnsweredAndPushedStatesReachTheStateHandler) {
    const auto hello = request(mappingClientHello());
    const auto introduced = mappingClientStateOf(hello);
    ASSERT_TRUE(introduced) << hello;
    const auto declared = mappingClientStateOf(request(mappingClientDeclare(1, {mappingClientDemand(45731)})));
    ASSERT_TRUE(declared);
    // One instance in both replies shows that the same service run answered both commands.
    EXPECT_EQ(declared->instance, introduced->instance);
    EXPECT_TRUE(mappingClientStateOf(request(mappingClientStatus())));
    // A pushed state arrives apart from the replies, so having the replies doesn't mean it has
    // come yet.
    ASSERT_TRUE(eventually([&] { return stateCount() > 0; }));
    // Held to the end of the test, so the fields are read directly below: interruptions() would
    // lock the same non-recursive mutex again.
    std::lock_guard lock(events->mutex);
    EXPECT_EQ(decodeMappingStateSnapshot(events->states.front()).instance, introduced->instance);
    EXPECT_EQ(events->interruptions, 0);
}

TEST_F(MappingXPCLinkTest, ConcurrentFirstRequestsShareOneConnectionAndOneService) {
    // Both requests are spawned before either is awaited, so neither waits for the other's answer
    // before asking.
    auto first = runtime::spawn(thread.executor(), link->request(mappingClientHello()));
    auto second = runtime::spawn(thread.executor(), link->request(mappingClientHello()));
    EXPECT_TRUE(mappingClientStateOf(awaitOn(thread.executor(), first.value())));
    EXPECT_TRUE(mappingClientStateOf(awaitOn(thread.executor(), second.value())));
    EXPECT_EQ(home.serviceProcessCount("app"), 1u);
    // A second connection would have counted as a reconnection.
    EXPECT_FALSE(link->consumeInterruption());
}

TEST_F(MappingXPCLinkTest, AKilledServiceInterruptsTheLinkAndTheNextRequestStartsAnother) {
    const auto before = mappingClientStateOf(request(mappingClientHello()));
    ASSERT_TRUE(before);
    const pid_t killed = servingPid();
    ASSERT_EQ(::kill(killed, SIGKILL), 0);
    // The link notices the death asynchronously. Waiting for the callback keeps the next request
    // from racing with it.
    ASSERT_TRUE(eventually([&] { return interruptions() == 1; }));
    EXPECT_TRUE(link->consumeInterruption());

    const auto after = mappingClientStateOf(request(mappingClientHello()));
    ASSERT_TRUE(after);
    EXPECT_NE(after->instance, before->instance);
    EXPECT_NE(servingPid(), killed);
    // The new connection after an earlier one is an interruption of its own.
    EXPECT_TRUE(link->consumeInterruption());
    // Reading the interruption clears it, so the second read in a row finds nothing.
    EXPECT_FALSE(link->consumeInterruption());
    // Still one: the reconnection was told only through consumeInterruption(), while the death
    // also called the handler.
    EXPECT_EQ(interruptions(), 1);
}

TEST_F(MappingXPCLinkTest, AnImpostorOnTheSocketGetsNoByteAndTheRequestFailsAsAnInterruption) {
    // No service has run in this home yet, so the test makes the folder that socat needs for its
    // socket.
    ASSERT_EQ(::mkdir(home.serviceDirectory().c_str(), 0700), 0);
    TemporaryDirectory received;
    // With -u socat only copies from the socket to the file, and without a fork option it accepts
    // a single connection and then exits.
    BackgroundProcess impostor({"socat", "-u", "UNIX-LISTEN:" + home.socketPath("app"),
                                "CREATE:" + received.file("bytes")});
    // Were the socket not there yet, the link could start the real service instead of meeting the
    // impostor.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(home.socketPath("app")); }));

    // The settings expect the peer to run the vantely-link-mapping executable, and socat is a
    // different one.
    EXPECT_EQ(failureOf(mappingClientHello()), MappingServiceError::unavailable);
    EXPECT_EQ(interruptions(), 1);
    EXPECT_TRUE(link->consumeInterruption());
    // The impostor served its one connection to its end: nothing came.
    ASSERT_TRUE(eventually([&] { return !impostor.running(); }));
    // file_size throws for a missing file, and socat creates this one only after accepting. So the
    // check also shows that the link did connect.
    EXPECT_EQ(std::filesystem::file_size(received.file("bytes")), 0u);
    // After the refusal the link doesn't start a service of its own either.
    EXPECT_EQ(home.serviceProcessCount("app"), 0u);
}

TEST_F(MappingXPCLinkTest, AnInvalidatedLinkNeitherConnectsNorCallsBack) {
    link->invalidate();
    EXPECT_EQ(failureOf(mappingClientHello()), MappingServiceError::unavailable);
    EXPECT_EQ(home.serviceProcessCount("app"), 0u);
    EXPECT_EQ(interruptions(), 0);
}

TEST_F(MappingXPCLinkTest, ACommandOverTheServiceBoundIsRefusedUnsent) {
    // One byte past the limit, the smallest command that must be refused. That no service process
    // exists afterwards shows the length is checked before connecting.
    const std::string oversized(MappingServiceConfiguration::maximumCommandBytes + 1, ' ');
    EXPECT_EQ(failureOf(oversized), MappingServiceError::invalidRequest);
    EXPECT_EQ(home.serviceProcessCount("app"), 0u);
}

/// How a caller gives up on a request the stopped service does not answer.
struct GivingUp {
    // Becomes the suffix of the test's name, so it may hold only characters that GoogleTest
    // accepts there.
    const char* name;
    bool byTimeout;
};

class MappingXPCLinkGivingUpTest : public MappingXPCLinkTest, public ::testing::WithParamInterface<GivingUp> {};

TEST_P(MappingXPCLinkGivingUpTest, TheLateReplyIsDroppedAndTheConnectionStays) {
    // Starts the service and opens the connection first, so that the stop below hits an
    // established link.
    ASSERT_TRUE(mappingClientStateOf(request(mappingClientHello())));
    const pid_t service = servingPid();
    // A stopped process keeps its socket open but answers nothing, whereas a killed one would end
    // the connection.
    ASSERT_EQ(::kill(service, SIGSTOP), 0);
    auto pending = runtime::spawn(thread.executor(), link->request(mappingClientStatus()));
    // The one sleeper is the pending request's timeout. Advancing the clock before it sleeps would
    // set its deadline from the later time, and the request would never time out.
    ASSERT_TRUE(eventually([&] { return timeoutClock.sleeperCount() == 1; }));
    if (GetParam().byTimeout) {
        timeoutClock.advance(MappingXPCLink::requestTimeout);
        try {
            awaitOn(thread.executor(), pending.value());
            ADD_FAILURE() << "answered by a stopped service";
        } catch (const MappingServiceFailure& failure) {
            EXPECT_EQ(failure.code(), MappingServiceError::unavailable);
        }
    } else {
        // Cancelling surfaces as TaskCancelled, not as the MappingServiceFailure that a timeout
        // gives.
        pending.cancel();
        EXPECT_THROW(awaitOn(thread.executor(), pending.value()), runtime::TaskCancelled);
    }
    // Resumed only after the caller has given up, so the reply to the first status request is
    // certain to come late.
    ASSERT_EQ(::kill(service, SIGCONT), 0);

    // The service answers the abandoned request first: a connection that did
    // not drop that reply would end before this one's.
    EXPECT_TRUE(mappingClientStateOf(request(mappingClientStatus())));
    // The same process with no interruption recorded means the second status request went over the
    // original connection.
    EXPECT_EQ(servingPid(), service);
    EXPECT_FALSE(link->consumeInterruption());
    EXPECT_EQ(interruptions(), 0);
}

INSTANTIATE_TEST_SUITE_P(Callers, MappingXPCLinkGivingUpTest,
                         ::testing::Values(GivingUp{"byTimeout", true}, GivingUp{"byCancellation", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vantely::testing
