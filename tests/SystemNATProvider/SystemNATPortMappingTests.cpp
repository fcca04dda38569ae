/*
 * Checks a SystemNATPortMapping handle from start to end: how replies become events, when the
 * event stream closes, and that the running request is cancelled once, whether by cancel, drop,
 * replacement or a fatal reply. The fixture starts mappings on the peer thread against a
 * ScriptedNATService; tests then push replies through it and read the stream with `next`.
 * Delivering blocks until the handler has run on the strand, so the cancel count can be checked
 * straight afterwards.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "SystemNATProvider/DNSServiceNATService.hpp"
#include "SystemNATProvider/SystemNATPortMapping.hpp"
#include "tests/SystemNATProvider/ScriptedNATService.hpp"
#include "tests/support/Await.hpp"

namespace vantely::testing {
namespace {

const InternetAddress handlePublicAddress(198, 51, 100, 7);

class SystemNATPortMappingTest : public ::testing::Test {
protected:
    // Keep TCP and port 40000 in step with the defaults of natReply and with mappedOn, which the
    // resulting events are compared with.
    SystemNATRequest request() const { return SystemNATRequest(TransportProtocol::tcp, 40000, 40001, 3600, 2); }

    SystemNATPortMapping start(std::shared_ptr<NATPortMappingService> service = nullptr) {
        // An exception from the start passes through awaitOn to the caller, which the tests of
        // refused and unsupported starts rely on.
        auto started =
            awaitOn(peer_.executor(), startedMapping(request(), service ? service : service_, peer_.executor()));
        return std::move(*started);
    }
    /// A future needs a value it can make empty.
    static runtime::asio::awaitable<std::optional<SystemNATPortMapping>> startedMapping(
        SystemNATRequest request, std::shared_ptr<NATPortMappingService> service,
        runtime::asio::any_io_executor executor) {
        auto starting = SystemNATPortMapping::start(request, std::move(service), std::move(executor));
        SystemNATPortMapping mapping = co_await std::move(starting);
        co_return std::optional<SystemNATPortMapping>(std::move(mapping));
    }
    // Waits for an event, so call it only when one is buffered or the stream has ended; an empty
    // result means the end.
    std::optional<SystemNATEvent> next(const SystemNATPortMapping& mapping) {
        return awaitOn(peer_.executor(), mapping.events().next());
    }
    // For a stream taken from the handle beforehand, so that it can still be read once the handle
    // is cancelled or gone.
    std::optional<SystemNATEvent> next(const runtime::AsyncStream<SystemNATEvent>& events) {
        return awaitOn(peer_.executor(), events.next());
    }
    static SystemNATEvent mappedOn(std::uint16_t externalPort, std::uint32_t lifetime = 3600) {
        return {SystemNATEvent::Mapped{
            SystemNATMapping{handlePublicAddress, externalPort, TransportProtocol::tcp, 40000, lifetime}}};
    }

    PeerThread peer_;
    std::shared_ptr<ScriptedNATService> service_ = std::make_shared<ScriptedNATService>();
};

// No reply is ever delivered here, so a start that waited for one would not return.
TEST_F(SystemNATPortMappingTest, StartsTheRequestOnItsStrandWithoutWaitingForAnAnswer) {
    auto mapping = start();
    ASSERT_EQ(service_->startCount(), 1u);
    EXPECT_EQ(service_->lastStart().request, request());
    EXPECT_TRUE(service_->lastStart().onStrand);
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 0);
}

TEST_F(SystemNATPortMappingTest, ARefusedStartThrowsTheServicesFailureUnchanged) {
    // Code 0 is included because it is also the code of a successful reply: a refusal must throw
    // whatever its code.
    const std::vector<SystemNATFailure> failures{SystemNATFailure::ofCode(0), SystemNATFailure::ofCode(-65570),
                                                 SystemNATFailure::ofCode(-65564)};
    for (const auto& failure : failures) {
        // A refusal stays in force until replaced, so each round sets its own.
        service_->refuseStarts(failure);
        try {
            start();
            ADD_FAILURE() << failure << ": the start succeeded";
        } catch (const SystemNATError& error) {
            EXPECT_EQ(error.error(), failure);
        }
    }
}

TEST_F(SystemNATPortMappingTest, TheLiveServiceIsUnsupportedOnLinux) {
    try {
        start(std::make_shared<DNSServiceNATService>());
        ADD_FAILURE() << "the start succeeded";
    } catch (const SystemNATError& error) {
        EXPECT_EQ(std::string(error.what()), "unsupported");
    }
}

TEST_F(SystemNATPortMappingTest, UnreadEventsStayBufferedInOrder) {
    auto mapping = start();
    // All three replies are handed over before the first read, so the events must come from the
    // buffer.
    service_->deliver(natReply(handlePublicAddress, 51000, 3600));
    // With error 0, a zero address and zero external port are reported as NotMapped, not as a
    // mapping on port 0.
    service_->deliver(natReply(InternetAddress::anyIPv4, 0, 0));
    service_->deliver(natReply(handlePublicAddress, 51001, 1800));
    EXPECT_EQ(next(mapping), mappedOn(51000));
    EXPECT_EQ(next(mapping), (SystemNATEvent{SystemNATEvent::NotMapped{std::nullopt, false}}));
    EXPECT_EQ(next(mapping), mappedOn(51001, 1800));
}

TEST_F(SystemNATPortMappingTest, AFailureThatDoesNotEndTheRequestLeavesTheStreamOpen) {
    auto mapping = start();
    // The error code decides: this reply carries a usable address and port, yet yields Failed and
    // no mapping.
    service_->deliver(natReply(handlePublicAddress, 51000, 3600, -65537));
    service_->deliver(natReply(handlePublicAddress, 51000, 3600));
    EXPECT_EQ(next(mapping), (SystemNATEvent{SystemNATEvent::Failed{SystemNATFailure::ofCode(-65537)}}));
    EXPECT_EQ(next(mapping), mappedOn(51000));
    EXPECT_EQ(service_->lastStart().running->cancelCalls(), 0);
}

TEST_F(SystemNATPortMappingTest, ADefunctConnectionEndsTheStreamAfterItsEvent) {
    auto mapping = start();
    // Shares the request object with the service, so its cancel count stays readable after the
    // mapping ends.
    const auto running = service_->lastStart().running;
    service_->deliver(natReply(InternetAddress::anyIPv4, 0, 0, -65569));
    // Arrives after the fatal reply and must be dropped; otherwise the second read below would
    // return a mapping instead of the end.
    service_->deliver(natReply(handlePublicAddress, 51000, 3600));
    EXPECT_EQ(next(mapping), (SystemNATEvent{SystemNATEvent::Failed{SystemNATFailure::ofCode(-65569)}}));
    EXPECT_EQ(next(mapping), std::nullopt);
    // The request is already cancelled although the test has not yet ended the handle.
    EXPECT_EQ(running->cancelCalls(), 1);

    // Ending the handle afterwards finds nothing left to free.
    std::move(mapping).cancel();
    EXPECT_EQ(running->cancelCalls(), 1);
}

TEST_F(SystemNATPortMappingTest, CancelEndsTheRequestOnceAndTheStream) {
    auto mapping = start();
    const auto running = service_->lastStart().running;
    // Taken first because cancel consumes the handle.
    const auto events = mapping.events();
    service_->deliver(natReply(handlePublicAddress, 51000, 3600));
    std::move(mapping).cancel();
    EXPECT_EQ(running->cancelCalls(), 1);
    // Cancelling closes the stream behind what is already buffered, so the earlier event is still
    // delivered before the end.
    EXPECT_EQ(next(events), mappedOn(51000));
    EXPECT_EQ(next(events), std::nullopt);
}

TEST_F(SystemNATPortMappingTest, RepliesAfterADropReachNothing) {
    // Held in an optional so that reset() destroys the handle at a chosen point, without a call to
    // cancel.
    std::optional<SystemNATPortMapping> mapping = start();
    // This copy keeps the delivery callback, so replies can still be sent once the handle is gone.
    const auto started = service_->lastStart();
    const auto events = mapping->events();
    mapping.reset();
    EXPECT_EQ(started.running->cancelCalls(), 1);
    ScriptedNATService::deliverTo(started, natReply(handlePublicAddress, 51000, 3600));
    // This code ends a live request, as the defunct connection test shows; here it must not cancel
    // a second time.
    ScriptedNATService::deliverTo(started, natReply(InternetAddress::anyIPv4, 0, 0, -65569));
    EXPECT_EQ(next(events), std::nullopt);
    EXPECT_EQ(started.running->cancelCalls(), 1);
}

TEST_F(SystemNATPortMappingTest, RepliesAfterAnEndWhileTheReferenceLivesReachNothing) {
    // A reply already on its way when the handle ends: the reference is still
    // alive (a delivery holds it), but the request has ended.
    auto mapping = start();
    const auto started = service_->lastStart();
    const auto events = mapping.events();
    std::promise<void> ended;
    auto endedFuture = ended.get_future();
    std::promise<void> delivered;
    auto deliveredFuture = delivered.get_future();
    // Occupies the strand until `ended` is set, which places the delivery after the cancel below.
    // The lambda refers to local variables, so the test must wait for `delivered` before it
    // returns.
    runtime::asio::post(started.strand, [&] {
        endedFuture.wait();
        started.deliver(natReply(handlePublicAddress, 51000, 3600));
        delivered.set_value();
    });
    // The handle is moved first, so the cancel also has to work from a handle that took over the
    // request.
    auto moved = std::move(mapping);
    std::move(moved).cancel();
    // Set only after cancel has returned, so cancel must not wait for the strand: the blocked
    // handler would never let it finish.
    ended.set_value();
    deliveredFuture.wait();
    EXPECT_EQ(next(events), std::nullopt);
}

TEST_F(SystemNATPortMappingTest, AMovedHandleEndsTheMappingItReplaces) {
    auto first = start();
    const auto firstRunning = service_->lastStart().running;
    auto second = start();
    const auto secondRunning = service_->lastStart().running;
    // Assignment must end the request that `first` held and take over the second one untouched,
    // leaving it for the cancel below.
    first = std::move(second);
    EXPECT_EQ(firstRunning->cancelCalls(), 1);
    EXPECT_EQ(secondRunning->cancelCalls(), 0);
    std::move(first).cancel();
    EXPECT_EQ(secondRunning->cancelCalls(), 1);
}

}  // namespace
}  // namespace vantely::testing
