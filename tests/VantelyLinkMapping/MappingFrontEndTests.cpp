/*
 * Drives MappingXPCServer over a real Unix socket with raw frames, and checks both what a client
 * reads back and what reaches the scripted core. The fixture binds the socket, runs the server on
 * another thread's event loop and stops it in its destructor, while the tests act through
 * MappingFrameClient, the core, the observers and a virtual clock. Holding the core keeps requests
 * in flight, and its list of calls then tells which ones got through and in what order. The server
 * works concurrently with the test, so a test waits for a frame or with eventually() before it
 * relies on a change.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkMapping/MappingObservers.hpp"
#include "VantelyLinkMapping/MappingServerSettings.hpp"
#include "VantelyLinkMapping/MappingServiceTimings.hpp"
#include "VantelyLinkMapping/MappingXPCBudget.hpp"
#include "VantelyLinkMapping/MappingXPCServer.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/VantelyLinkMapping/MappingFrameClient.hpp"
#include "tests/VantelyLinkMapping/ScriptedMappingCore.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using testing::MappingFrame;
using testing::MappingFrameClient;

// Answers a well-formed request that finds no room in the budget, and stands in for a state too
// large to send.
const MappingReply frontEndUnavailable{MappingReply::Failure{MappingServiceError::unavailable}};
// Answers a request that is too long or cannot be decoded, even while the budget is full.
const MappingReply frontEndInvalid{MappingReply::Failure{MappingServiceError::invalidRequest}};

/// A status command of exactly `size` bytes (stray members are ignored on reading).
std::string frontEndStatusOfSize(std::size_t size) {
    // The bare frame has 26 characters, and the filler goes in before the last two, the closing
    // quote and brace. A size of 16384 therefore takes 16358 filler characters. The size must be
    // at least 26, because the unsigned subtraction would wrap below that.
    const std::string frame = R"({"status":{},"padding":""})";
    std::string document = frame;
    document.insert(frame.size() - 2, size - frame.size(), 'x');
    return document;
}

const std::string frontEndStatus = R"({"status":{}})";

// Ports count up from 10000, so a count of 2 gives 10000 and 10001. Up to 55536 listeners fit
// before the 16-bit port wraps.
MappingStateSnapshot frontEndSnapshot(std::size_t count, std::uint64_t revision = 1) {
    MappingStateSnapshot snapshot;
    snapshot.revision = revision;
    for (std::size_t index = 0; index < count; ++index)
        snapshot.listeners.push_back(ListenerMapping{Listener{MappingTransport::tcp,
                                                              static_cast<std::uint16_t>(10000 + index),
                                                              MappingFamily::ipv4},
                                                     ListenerMapping::Phase{ListenerMapping::Phase::Requested{}}});
    return snapshot;
}

/// The largest state reply that still fits the reply limit, so that few of
/// them fill a connection's outbound bound.
MappingReply frontEndLargestState() {
    // Each pass encodes one listener more than count, so the loop stops with count at the last
    // size that fits. A single listener is taken to fit without a check.
    std::size_t count = 1;
    while (encodeMappingReply(MappingReply{MappingReply::State{frontEndSnapshot(count + 1)}}).size() <=
           MappingServiceConfiguration::maximumReplyBytes)
        ++count;
    return MappingReply{MappingReply::State{frontEndSnapshot(count)}};
}

// Binds and listens before the server is made, so a client can connect as soon as the fixture is
// built and waits in the kernel's queue until it is accepted. The address starts zeroed and
// strncpy leaves its last byte alone, which keeps the path terminated.
files::OwnedDescriptor frontEndListeningAt(const std::filesystem::path& path) {
    files::OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    if (!socket.isOpen() || ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(socket.get(), 16) != 0)
        throw std::system_error(errno, std::system_category(), "listen");
    return socket;
}

/// The front end on a real Unix socket in a temporary directory, served on
/// its own event loop, with this test executable as the expected client and
/// a scripted core.
class MappingFrontEndTest : public ::testing::Test {
protected:
    // The front end is a local of this constructor, and the server is given only the result of its
    // admission(). The core, the observers and the clock are members that the tests keep hold of,
    // so they can steer a server that is already running.
    MappingFrontEndTest() {
        MappingXPCServer frontEnd(peer_.executor(), core.handling(), observers, std::make_shared<MappingXPCBudget>());
        auto settings = MappingServerSettings::make(std::filesystem::canonical("/proc/self/exe"), std::nullopt,
                                                    clock.clock());
        server_ = ipc::LocalSocketServer::make(peer_.executor(), frontEndListeningAt(socketPath_), socketPath_,
                                               std::move(settings), frontEnd.admission());
        serving_ = runtime::spawn(peer_.executor(), server_->run());
    }

    // Held core calls are released before the cancellation, so that none of them keeps the server
    // from finishing. The wait comes last because the members that run() works with are destroyed
    // right after this body.
    ~MappingFrontEndTest() override {
        core.letAllGo();
        serving_.cancel();
        EXPECT_TRUE(testing::eventually([&] { return serving_.isFinished(); }));
    }

    MappingFrameClient connect() const { return MappingFrameClient(socketPath_); }

    /// A client whose connection the front end has admitted (it has had an answer).
    MappingFrameClient admitted() {
        // A successful connect() only shows that the kernel queued the connection; an answer shows
        // that the server took it. This puts one "status" in the core's calls, and needs a core
        // that is not held and still gives its default reply. The number 1000 is not used by the
        // tests' own requests.
        auto client = connect();
        EXPECT_EQ(exchange(client, 1000, frontEndStatus), MappingReply{MappingReply::State{}});
        return client;
    }

    /// Sends one request and reads the next frame as its reply; nothing when the connection ended.
    static std::optional<MappingReply> exchange(MappingFrameClient& client, std::uint32_t number,
                                                const std::string& document) {
        // A failed send is not checked, since the receive that follows then reports the ended
        // connection. The next frame must be the reply: a push that arrived earlier would be read
        // here and fail the check of the kind.
        client.send(number, document);
        auto frame = client.receive();
        if (!frame) return std::nullopt;
        EXPECT_EQ(frame->kind, MappingFrameClient::replyKind);
        EXPECT_EQ(frame->number, number);
        return decodeMappingReply(frame->document);
    }

    /// The state the client is pushed next.
    static MappingStateSnapshot nextPush(MappingFrameClient& client) {
        // A push answers no request, so it carries the number 0.
        auto frame = client.receive();
        if (!frame) throw std::runtime_error("the connection ended before a push");
        EXPECT_EQ(frame->kind, MappingFrameClient::pushedStateKind);
        EXPECT_EQ(frame->number, 0u);
        return decodeMappingStateSnapshot(frame->document);
    }

    /// Sends requests 1 to 9 at once while the core is held, and checks that
    /// the ninth is refused first, so eight are in flight.
    void fillBudget(MappingFrameClient& client) {
        // The first eight requests wait on the held core, so the only frame that can come back is
        // the refusal of the ninth. The budget must be empty on entry, and the core is still held
        // on return. A failed ASSERT leaves only this helper, not the test that called it.
        core.hold();
        for (std::uint32_t number = 1; number <= 9; ++number) client.send(number, frontEndStatus);
        auto first = client.receive();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->number, 9u);
        EXPECT_EQ(decodeMappingReply(first->document), frontEndUnavailable);
    }

    std::size_t statusesHandled() const {
        // The calls are taken into one local vector, so that both iterators belong to the same
        // list.
        auto calls = core.calls();
        return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), "status"));
    }

    testing::ScriptedMappingCore core;
    std::shared_ptr<MappingObservers> observers = std::make_shared<MappingObservers>();
    /// Only the deadlines of incomplete commands wait on it.
    runtime::VirtualClock clock;

private:
    // Declaration order matters here: the path is built from the directory, and destruction runs
    // backwards, so the task and the server go before the directory and the thread they use.
    testing::PeerThread peer_;
    testing::TemporaryDirectory directory_;
    std::filesystem::path socketPath_ = directory_.file("mapping-app.sock");
    std::shared_ptr<ipc::LocalSocketServer> server_;
    runtime::Task<void> serving_;
};

// The sizes count the document alone; for 16384 the frame's length field says 16389, as it
// includes the kind and the number. Refusals still carry the request's number, which exchange()
// checks.
TEST_F(MappingFrontEndTest, RequestsAreBoundedBySize) {
    struct Row {
        const char* label;
        std::size_t bytes;
        std::optional<MappingReply> reply;  // nothing: the connection ends
        std::size_t commandsHandled;
    };
    const Row rows[] = {
        {"at the command limit: decoded", 16384, MappingReply{MappingReply::State{}}, 1},
        {"one byte over: refused unread", 16385, frontEndInvalid, 0},
        {"at the drained limit: refused unread", 65536, frontEndInvalid, 0},
        {"over the drained limit: no client of ours", 65537, std::nullopt, 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        // The core is shared by the rows, so each row counts from where the last one stopped. It
        // also opens its own connection with connect(), because admitted() would add a status to
        // the count.
        const auto before = statusesHandled();
        auto client = connect();
        EXPECT_EQ(exchange(client, 7, frontEndStatusOfSize(row.bytes)), row.reply);
        EXPECT_EQ(statusesHandled() - before, row.commandsHandled);
    }
}

// The second request goes out on the same connection, which shows that a refusal does not end it.
// The client comes from connect(), as the status sent by admitted() would leave the core's calls
// non-empty.
TEST_F(MappingFrontEndTest, AnUndecodableCommandIsRefusedWithoutTheCore) {
    auto client = connect();
    EXPECT_EQ(exchange(client, 1, R"({"hello":{},"status":{}})"), frontEndInvalid);
    EXPECT_EQ(exchange(client, 2, "not json"), frontEndInvalid);
    EXPECT_TRUE(core.calls().empty());
}

TEST_F(MappingFrontEndTest, NineRequestsAtOnceGetEightAnsweredInOrderAndTheNinthRefusedFirst) {
    auto client = connect();
    fillBudget(client);
    // Eight requests are in flight, yet just one has reached the core; the others wait behind it,
    // which is what keeps the answers in order.
    ASSERT_TRUE(testing::eventually([&] { return core.heldCallCount() == 1; }));
    core.letAllGo();
    for (std::uint32_t number = 1; number <= 8; ++number) {
        auto frame = client.receive();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->number, number);
        EXPECT_EQ(decodeMappingReply(frame->document), MappingReply{MappingReply::State{}});
    }
    EXPECT_EQ(core.calls().size(), 8u);
}

TEST_F(MappingFrontEndTest, EightInFlightOnOneConnectionRefuseAnotherConnectionsRequest) {
    auto busy = connect();
    // This client has to be admitted before the budget is filled, since its own status would be
    // refused afterwards.
    auto other = admitted();
    fillBudget(busy);
    EXPECT_EQ(exchange(other, 1, frontEndStatus), frontEndUnavailable);
    // Size and form are judged before the budget.
    EXPECT_EQ(exchange(other, 2, frontEndStatusOfSize(16385)), frontEndInvalid);
    EXPECT_EQ(exchange(other, 3, "{}"), frontEndInvalid);
}

TEST_F(MappingFrontEndTest, AFifthConnectionIsRefusedUntilTheCoreHasHandledTheEndOfAnother) {
    std::vector<MappingFrameClient> clients;
    // Each client is answered before the next one connects, so all the places are surely taken
    // when the fifth arrives.
    for (int index = 0; index < MappingXPCBudget::maximumConnections; ++index) clients.push_back(admitted());
    auto fifth = connect();
    EXPECT_FALSE(fifth.receive().has_value()) << "refused without a byte";

    // Holding the core before the close catches the "disconnected" call halfway, and the place
    // must stay taken for as long as that call is unfinished.
    core.hold();
    clients.front().close();
    ASSERT_TRUE(testing::eventually([&] { return core.heldCallCount() == 1; }));
    EXPECT_EQ(core.calls().back(), "disconnected");
    auto whileTheCoreHandlesIt = connect();
    EXPECT_FALSE(whileTheCoreHandlesIt.receive().has_value());

    core.letAllGo();
    // The place comes free some time after the release, so each attempt opens a new connection;
    // one that was refused has ended and cannot be used again.
    EXPECT_TRUE(testing::eventually([&] {
        auto client = connect();
        return exchange(client, 1, frontEndStatus).has_value();
    }));
}

TEST_F(MappingFrontEndTest, ClientsStalledMidCommandLoseTheirPlacesAtTheDeadline) {
    // Stalled in the length, after it, after the whole header, and inside the document.
    constexpr std::size_t stalledAfter[] = {1, 4, 9, 12};
    // The stalled clients must fill every place, or the early connection below would be admitted.
    static_assert(std::size(stalledAfter) == MappingXPCBudget::maximumConnections);
    std::vector<MappingFrameClient> stalled;
    for (std::size_t bytes : stalledAfter) {
        stalled.push_back(admitted());
        ASSERT_TRUE(stalled.back().sendBeginning(1, frontEndStatus, bytes));
    }
    // All the deadlines must be waiting on the clock before it moves; one set after the advance
    // would run out later than the test expects.
    ASSERT_TRUE(testing::eventually([&] { return clock.sleeperCount() == stalled.size(); }));
    const auto deadline = mapping_service_timings::incompleteCommandDeadline;
    clock.advance(deadline - std::chrono::milliseconds(1));
    auto early = connect();
    EXPECT_FALSE(early.receive().has_value()) << "refused without a byte before the deadline";

    clock.advance(std::chrono::milliseconds(1));
    for (auto& client : stalled) EXPECT_FALSE(client.receive().has_value()) << "ended unanswered";
    EXPECT_TRUE(testing::eventually([&] {
        auto client = connect();
        return exchange(client, 1, frontEndStatus) == MappingReply{MappingReply::State{}};
    }));
    // One status for each admission and the last client's: none of the stalled ones.
    EXPECT_EQ(statusesHandled(), stalled.size() + 1);
}

TEST_F(MappingFrontEndTest, QueuedRequestsReachTheCoreBeforeTheDisconnection) {
    auto client = connect();
    // With the core held on the first request, the second is still waiting when the client closes.
    // It must be handled all the same, and before the disconnection.
    core.hold();
    client.send(1, frontEndStatus);
    client.send(2, R"({"declare":{"generation":1,"demands":[]}})");
    ASSERT_TRUE(testing::eventually([&] { return core.heldCallCount() == 1; }));
    client.close();
    core.letAllGo();
    EXPECT_TRUE(testing::eventually([&] { return core.calls().size() == 3; }));
    EXPECT_EQ(core.calls(), (std::vector<std::string>{"status", "declare", "disconnected"}));
}

TEST_F(MappingFrontEndTest, AStateTooLargeToSendIsAnsweredUnavailableAndPushedToNobody) {
    auto client = admitted();
    const auto oversized = frontEndSnapshot(1000);
    ASSERT_GT(encodeMappingStateSnapshot(oversized).size(), MappingServiceConfiguration::maximumReplyBytes);
    core.setReply(MappingReply{MappingReply::State{oversized}});

    // Broadcast before the request, so a push of the oversized state would be the next frame and
    // exchange() would fail on its kind. The later push of revision 2 shows that the connection
    // still receives states.
    observers->broadcast(oversized);
    EXPECT_EQ(exchange(client, 1, frontEndStatus), frontEndUnavailable) << "the reply comes before any push";
    observers->broadcast(frontEndSnapshot(1, 2));
    EXPECT_EQ(nextPush(client).revision, 2u);
}

TEST_F(MappingFrontEndTest, AConnectionThatNeverSaidHelloReceivesPushes) {
    auto client = admitted();
    observers->broadcast(frontEndSnapshot(2, 7));
    EXPECT_EQ(nextPush(client), frontEndSnapshot(2, 7));
}

TEST_F(MappingFrontEndTest, AClientThatNeverReadsIsDisconnectedWhileOthersKeepReceiving) {
    auto reader = admitted();
    auto stuck = admitted();
    // Set after both admissions, because admitted() expects the default empty state.
    core.setReply(frontEndLargestState());
    const auto stuckWasDropped = [&] {
        auto calls = core.calls();
        return std::find(calls.begin(), calls.end(), "disconnected") != calls.end();
    };
    // One request at a time, each handled before the next is sent, so every
    // one piles a full-size reply up rather than a refusal for the budget.
    for (std::uint32_t number = 1; number <= 400 && !stuckWasDropped(); ++number) {
        const auto before = core.calls().size();
        if (!stuck.send(number, frontEndStatus)) break;
        ASSERT_TRUE(testing::eventually([&] { return core.calls().size() > before || stuckWasDropped(); }));
    }
    EXPECT_TRUE(testing::eventually(stuckWasDropped));

    observers->broadcast(frontEndSnapshot(1, 9));
    EXPECT_EQ(nextPush(reader).revision, 9u);
}

}  // namespace
}  // namespace vantely
