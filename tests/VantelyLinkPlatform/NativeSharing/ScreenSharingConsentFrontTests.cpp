// The consent front against scripted VNC servers: in-memory upstreams whose
// far ends the test plays, a scripted prompt and a virtual host clock.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "Platform/ScreenSharing/VNCPassword.hpp"
#include "VantelyAccessClient/Records/VirtualHostAccessClock.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingConsentFront.hpp"
#include "VantelyLinkPlatform/NativeSharing/ScreenSharingKeyExchange.hpp"
#include "tests/VantelyAccessClient/PeerTLS/PeerRouteTesting.hpp"
#include "tests/VantelyLinkPlatform/NativeSharing/ScriptedUpstream.hpp"
#include "tests/support/Subprocess.hpp"
#include "tests/support/XvncServer.hpp"

namespace vantely {
namespace {

using namespace std::chrono_literals;

// Twelve bytes, the fixed size of a version message, which is why the openings below read 12 at a
// time.
const Bytes frontVersion38 = bytesOf("RFB 003.008\n");
// The two reasons are compared byte for byte with what the client receives, so a change to the
// front's wording has to be made here too.
const std::string frontRefusedReason = "The local user did not allow the connection.";
const std::string frontUnreachableReason = "The Screen Sharing server could not be reached.";

Bytes frontRefusalWith(const std::string& reason) {
    // A result of 1, then the length as four big-endian bytes. Only the lowest is filled, so a
    // reason must stay below 256 bytes. The 44 bytes of frontRefusedReason give a refusal of 52.
    Bytes refusal{0, 0, 0, 1, 0, 0, 0, static_cast<std::uint8_t>(reason.size())};
    append(refusal, reason);
    return refusal;
}

/// A ServerInit of a 2x2 32-bit true-colour screen named "desk".
Bytes frontServerInit() {
    // Twenty-four fixed bytes that end in the name's length, 4, so the whole message is 28 bytes
    // long.
    Bytes init{0, 2, 0, 2, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0, 0, 0, 0, 4};
    append(init, std::string("desk"));
    return init;
}

// The test plays both outer ends of the front: client() is the stream a guest would use, server()
// the far end of the first upstream. Connections the front opens after consent appear in `fresh`,
// counted from 0 in the order of opening. Upstreams, prompt and clock are all in memory, so a test
// decides when each of them moves.
class ConsentFront : public ::testing::Test {
protected:
    runtime::testing::TestLoop loop;
    testing::TemporaryDirectory directory;
    VirtualHostAccessClock clocks{1'700'000'000.0};
    testing::MemoryPipe first;
    testing::ScriptedUpstreams fresh;
    testing::ScriptedPrompt prompt;
    // Built from `prompt` and `directory`, so it must stay declared after both. Members are
    // initialised in the order of their declaration.
    ScreenSharingConsentSettings settings{prompt.prompt(), directory.file("passwd")};
    std::optional<PreparedNativeScreenSharing> front;

    void TearDown() override {
        // Also reached after a test has closed the front itself, which is fine because a second
        // close changes nothing. It is skipped when the test has let go of the front.
        if (front) front->stream.close();
    }

    /// The front over the first upstream, not started yet.
    void wrap() {
        // The closures read the fixture's own members, so a test changes `settings` before it
        // starts the front, and the fixture has to outlive the front's work.
        ScreenSharingConsentFrontServices services{
            .openUpstream = [this] { return fresh.open(); },
            .settings = [this] { return settings; },
            .clock = clocks.clock(),
            .executor = loop.executor(),
        };
        front = ScreenSharingConsentFront::wrap(first.prepared(), services);
    }
    // Kept apart from wrap so that a test can close a front that was never started.
    void start() {
        wrap();
        front->start();
    }
    GatewayByteStream client() const { return front->stream; }
    GatewayByteStream server() const { return first.far(); }

    void send(const GatewayByteStream& stream, Bytes bytes) {
        loop.run(stream.sendChunk(std::move(bytes), GatewayWritePermit::unrestricted()));
    }
    Bytes read(const GatewayByteStream& stream, std::size_t count) { return loop.run(stream.receiveExactly(count)); }

    /// The opening up to the types the client sees, over 3.8.
    Bytes offer(Bytes serverTypes) {
        // The order is the protocol's: the server speaks first, and it names its types only after
        // the client's version has arrived. Reading at the far end at each step shows that the
        // front passed the versions on unchanged.
        send(server(), frontVersion38);
        EXPECT_EQ(read(client(), 12), frontVersion38);
        send(client(), frontVersion38);
        EXPECT_EQ(read(server(), 12), frontVersion38);
        send(server(), std::move(serverTypes));
        // The first byte is the count and says how much more to read: for 2, 1, 32 it is 2, so two
        // types follow.
        Bytes seen = read(client(), 1);
        append(seen, read(client(), seen[0]));
        return seen;
    }

    /// Chooses guest consent and answers the key exchange; the offer seen.
    Bytes chooseConsent() {
        send(client(), Bytes{32});
        // Four bytes of generator and key length, then the prime and the public value, each of
        // keyLength bytes.
        Bytes keyExchange = read(client(), 4 + 2 * ScreenSharingKeyExchange::keyLength);
        // Plain filler of the right length. The front goes on to the question with it, so the
        // tests need no client side of the key exchange.
        send(client(), Bytes(ScreenSharingKeyExchange::responseLength, 0x5A));
        return keyExchange;
    }

    /// A fresh upstream's login with security None, as Xvnc plays it.
    void logInWithNone(const GatewayByteStream& upstream) {
        // Here the front is the client, so the test plays the server: version, a list with only
        // type 1, and after the front's choice a result of 0.
        send(upstream, frontVersion38);
        EXPECT_EQ(read(upstream, 12), frontVersion38);
        send(upstream, Bytes{1, 1});
        EXPECT_EQ(read(upstream, 1), Bytes{1});
        send(upstream, Bytes{0, 0, 0, 0});
    }

    /// After consent: the result, the initialisation, then bytes both ways unchanged.
    void expectSplicedTo(const GatewayByteStream& upstream) {
        // The client sees one successful result, sent once the front's own login has worked. Its
        // ClientInit is the first byte of its own to reach the fresh upstream.
        EXPECT_EQ(read(client(), 4), Bytes(4, 0));
        send(client(), Bytes{1});
        EXPECT_EQ(read(upstream, 1), Bytes{1});
        send(upstream, frontServerInit());
        EXPECT_EQ(read(client(), frontServerInit().size()), frontServerInit());
        expectTransparent(upstream);
    }

    // Each text is 15 bytes, and both directions are tried, since a relay could still work in only
    // one of them.
    void expectTransparent(const GatewayByteStream& upstream) {
        send(client(), bytesOf("from the client"));
        EXPECT_EQ(textOf(read(upstream, 15)), "from the client");
        send(upstream, bytesOf("from the server"));
        EXPECT_EQ(textOf(read(client(), 15)), "from the server");
    }

    /// The refusal, then nothing more, and no connection left.
    void expectRefused(const std::string& reason) {
        EXPECT_EQ(read(client(), frontRefusalWith(reason).size()), frontRefusalWith(reason));
        // An empty optional is the orderly end of the stream, so the client can tell a finished
        // refusal from a broken connection.
        EXPECT_EQ(loop.run(client().receiveChunk(1)), std::nullopt) << "the front ends after the refusal";
        EXPECT_TRUE(first.isClosed());
        // Takes in the pipes opened for earlier rows of a table too, because `fresh` is not
        // replaced between them.
        for (std::size_t index = 0; index < fresh.count(); ++index) EXPECT_TRUE(fresh.awaitPipe(index).isClosed());
    }

    bool writePassword(const std::string& password) {
        return testing::writeVNCPasswordFile(settings.passwordFile, password);
    }
};

// The server sends the banner and then the opening, and the client sends the reply in between.
// Each must arrive at the other end just as it was sent.
struct FrontUntouchedCase {
    const char* name;
    Bytes banner;
    Bytes reply;
    /// What the server sends after the reply (the types, a 3.3 type, a count of 0 and its reason).
    Bytes opening;
};

// The front adds its type only to a 3.8 list that has room, does not hold 32 already and names a
// type it can log in with itself. Each row breaks one of these conditions, and the front must then
// act as a plain pipe, without opening another connection.
TEST_F(ConsentFront, OpeningsTheFrontCannotExtendPassUntouched) {
    Bytes longList{255};
    // The entries run through 1 to 31, so 32 is missing and None is present. Only the length
    // stands in the way: 255 types and one more would not fit the count byte.
    for (int type = 0; type < 255; ++type)
        longList.push_back(type == 31 ? 1 : static_cast<std::uint8_t>(type + 1) % 31 + 1);
    const std::vector<FrontUntouchedCase> cases{
        {"a list that already holds 32", frontVersion38, frontVersion38, Bytes{3, 1, 32, 2}},
        {"a 3.3 banner", bytesOf("RFB 003.003\n"), bytesOf("RFB 003.003\n"), Bytes{0, 0, 0, 1}},
        {"a 3.3 reply", frontVersion38, bytesOf("RFB 003.003\n"), Bytes{0, 0, 0, 1}},
        {"no RFB banner", bytesOf("HTTP/1.1 200"), frontVersion38, Bytes{1, 1}},
        {"a count of 0 with its reason", frontVersion38, frontVersion38, Bytes{0, 0, 0, 0, 4, 'b', 'u', 's', 'y'}},
        {"a list of 255", frontVersion38, frontVersion38, longList},
        {"VeNCrypt only", frontVersion38, frontVersion38, Bytes{1, 19}},
        {"VncAuth without a password file", frontVersion38, frontVersion38, Bytes{1, 2}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The previous row closed its pipe, so each row needs a new one before the front is
        // wrapped again.
        first = testing::MemoryPipe();
        start();
        send(server(), row.banner);
        EXPECT_EQ(read(client(), 12), row.banner);
        send(client(), row.reply);
        EXPECT_EQ(read(server(), 12), row.reply);
        send(server(), row.opening);
        EXPECT_EQ(read(client(), row.opening.size()), row.opening);
        expectTransparent(server());
        EXPECT_EQ(fresh.count(), 0u);
        front->stream.close();
        EXPECT_TRUE(first.isClosed());
    }
}

// `seen` is the server's list with the count raised by one and 32 at the end. The server's own
// types keep their order.
struct FrontExtendedCase {
    const char* name;
    Bytes serverTypes;
    bool passwordFile;
    Bytes seen;
};

TEST_F(ConsentFront, GuestConsentIsAddedWhenTheFrontCanLogIn) {
    ASSERT_TRUE(writePassword("sesame"));
    // The rows overwrite settings.passwordFile, so the path of the written file is kept here for
    // the row that needs it.
    const std::string passwordFile = settings.passwordFile;
    const std::vector<FrontExtendedCase> cases{
        {"None", Bytes{1, 1}, false, Bytes{2, 1, 32}},
        {"VncAuth with a password file", Bytes{1, 2}, true, Bytes{2, 2, 32}},
        {"VeNCrypt and None", Bytes{2, 19, 1}, false, Bytes{3, 19, 1, 32}},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // No file is written under this name. The rows with None are thus extended without any
        // password.
        settings.passwordFile = row.passwordFile ? passwordFile : directory.file("absent");
        first = testing::MemoryPipe();
        start();
        EXPECT_EQ(offer(row.serverTypes), row.seen);
        front->stream.close();
    }
}

// Offering consent must cost other clients nothing. A choice of 1 goes to the first upstream,
// whose own result comes back, and the local user is not asked.
TEST_F(ConsentFront, AnotherChoicePassesThroughTransparently) {
    start();
    EXPECT_EQ(offer(Bytes{1, 1}), (Bytes{2, 1, 32}));
    send(client(), Bytes{1});
    EXPECT_EQ(read(server(), 1), Bytes{1});
    send(server(), Bytes{0, 0, 0, 0});
    EXPECT_EQ(read(client(), 4), Bytes(4, 0));
    expectTransparent(server());
    EXPECT_FALSE(prompt.asked());
}

TEST_F(ConsentFront, AnAcceptedGuestIsSplicedToAFreshLoggedInUpstream) {
    start();
    // Set before the client chooses, while only the first upstream exists. The front has to
    // remember it for the connection it opens later.
    const auto deadline = runtime::ContinuousInstant(clocks.now().instant + 5min);
    client().setAuthorizationDeadline(deadline);
    EXPECT_EQ(first.deadline(), deadline) << "forwarded to the first upstream";
    EXPECT_EQ(offer(Bytes{1, 1}), (Bytes{2, 1, 32}));
    const Bytes keyExchange = chooseConsent();

    // The key exchange: generator 2, key length 256, RFC 3526's prime, a public value 1 < y < p - 1.
    EXPECT_EQ(Bytes(keyExchange.begin(), keyExchange.begin() + 4), (Bytes{0, 2, 1, 0}));
    const Bytes prime(keyExchange.begin() + 4, keyExchange.begin() + 4 + 256);
    const Bytes publicValue(keyExchange.begin() + 4 + 256, keyExchange.end());
    EXPECT_EQ(hexEncode(ByteView(prime).subspan(0, 12)), "ffffffffffffffffc90fdaa2");
    EXPECT_EQ(hexEncode(ByteView(prime).subspan(240)), "15728e5a8aacaa68ffffffffffffffff");
    // The last byte was just seen to be ff, so subtracting 1 needs no borrow.
    Bytes primeLessOne = prime;
    primeLessOne.back() -= 1;
    Bytes one(256, 0);
    one.back() = 1;
    // All three values are big-endian and 256 bytes long, so comparing them byte by byte from the
    // front is comparing the numbers.
    EXPECT_TRUE(std::lexicographical_compare(one.begin(), one.end(), publicValue.begin(), publicValue.end()));
    EXPECT_TRUE(
        std::lexicographical_compare(publicValue.begin(), publicValue.end(), primeLessOne.begin(), primeLessOne.end()));

    // The virtual clock has not moved since the question was asked, so the deadline can be checked
    // exactly.
    EXPECT_EQ(prompt.awaitQuestion().deadline, clocks.now().instant + ScreenSharingConsentFront::promptLimit);
    EXPECT_TRUE(first.isClosed()) << "the first upstream goes before the question";
    EXPECT_EQ(fresh.count(), 0u) << "nothing reaches the server before the answer";
    prompt.answer(true);
    testing::MemoryPipe second = fresh.awaitPipe(0);
    logInWithNone(second.far());
    expectSplicedTo(second.far());
    // Started by the front, and only once.
    EXPECT_EQ(second.starts(), 1);
    EXPECT_EQ(second.deadline(), deadline) << "the deadline in force reaches the fresh upstream";
    EXPECT_EQ(fresh.count(), 1u);
}

TEST_F(ConsentFront, AVncAuthServerIsAnsweredWithThePassword) {
    ASSERT_TRUE(writePassword("sesame"));
    start();
    EXPECT_EQ(offer(Bytes{1, 2}), (Bytes{2, 2, 32}));
    chooseConsent();
    prompt.awaitQuestion();
    prompt.answer(true);
    const GatewayByteStream second = fresh.awaitPipe(0).far();
    send(second, frontVersion38);
    EXPECT_EQ(read(second, 12), frontVersion38);
    // Not the list the first upstream gave. The front has to choose from what this connection
    // offers, passing over 19 to take 2.
    send(second, Bytes{2, 19, 2});
    EXPECT_EQ(read(second, 1), Bytes{2});
    std::array<std::uint8_t, 16> challenge{};
    for (std::size_t index = 0; index < challenge.size(); ++index)
        challenge[index] = static_cast<std::uint8_t>(index * 7);
    send(second, Bytes(challenge.begin(), challenge.end()));
    // Reads the same file the front uses. If it could not be read, std::get throws and the test
    // ends here.
    const auto password =
        std::get<screensharing::VNCPassword>(screensharing::readVNCPasswordFile(settings.passwordFile));
    const auto expected = password.respond(challenge);
    EXPECT_EQ(read(second, 16), Bytes(expected.begin(), expected.end()));
    send(second, Bytes{0, 0, 0, 0});
    expectSplicedTo(second);
}

// However the question fails to get a yes, the client is told the same thing, and no fresh
// upstream is opened. This is also why a missing prompt does not leave the client waiting.
TEST_F(ConsentFront, EveryRefusalGivesTheClientAFailedResultAndClosesEverything) {
    enum class Ending { refused, noPrompt, deadline, promptFails };
    const std::vector<std::pair<const char*, Ending>> cases{
        {"the local user refuses", Ending::refused},
        {"no prompt is installed", Ending::noPrompt},
        {"the deadline passes", Ending::deadline},
        {"the prompt cannot ask", Ending::promptFails},
    };
    for (const auto& [name, ending] : cases) {
        SCOPED_TRACE(name);
        // A scripted prompt remembers its question and answer, so each case gets a new one, and
        // the settings must then be pointed at it.
        prompt = testing::ScriptedPrompt();
        settings.prompt = prompt.prompt();
        if (ending == Ending::noPrompt) settings.prompt = nullptr;
        if (ending == Ending::promptFails)
            settings.prompt = [](ConsentRequest) -> runtime::asio::awaitable<bool> {
                throw std::runtime_error("no display");
                // Not reached, yet needed: without a co_return this lambda would be no coroutine,
                // and the exception would leave the call itself instead of the awaited result.
                co_return true;
            };
        first = testing::MemoryPipe();
        start();
        EXPECT_EQ(offer(Bytes{1, 1}), (Bytes{2, 1, 32}));
        chooseConsent();
        if (ending == Ending::refused) {
            prompt.awaitQuestion();
            prompt.answer(false);
        }
        if (ending == Ending::deadline) {
            prompt.awaitQuestion();
            // The clock may move only once the front is asleep on it. That way the advance below
            // is what ends the wait.
            runtime::testing::waitUntil([&] { return clocks.continuous().sleeperCount() == 1; },
                                        "the deadline's sleep");
            EXPECT_EQ(clocks.continuous().nextDeadline(),
                      clocks.now().instant + ScreenSharingConsentFront::promptLimit);
            // Exactly the limit, so reaching the deadline already counts as passing it.
            clocks.advance(ScreenSharingConsentFront::promptLimit);
        }
        expectRefused(frontRefusedReason);
        // Waited for, since the client may read the refusal before the prompt has seen its
        // cancellation.
        if (ending == Ending::deadline)
            runtime::testing::waitUntil([&] { return prompt.wasWithdrawn(); }, "the question withdrawn");
        EXPECT_EQ(fresh.count(), 0u);
        front->stream.close();
    }
}

// With nobody left to admit, the question must not stay on the local user's screen. The closed
// stream then fails later reads, and closing it again is harmless.
TEST_F(ConsentFront, AClientLeavingDuringThePromptWithdrawsIt) {
    start();
    EXPECT_EQ(offer(Bytes{1, 1}), (Bytes{2, 1, 32}));
    chooseConsent();
    prompt.awaitQuestion();
    client().close();
    runtime::testing::waitUntil([&] { return prompt.wasWithdrawn(); }, "the question withdrawn");
    EXPECT_TRUE(first.isClosed());
    EXPECT_EQ(fresh.count(), 0u);
    EXPECT_EQ(testing::failureOf([&] { read(client(), 1); }), "GatewayError.closed");
    client().close();
}

TEST_F(ConsentFront, LettingGoOfTheFrontDuringThePromptWithdrawsIt) {
    start();
    EXPECT_EQ(offer(Bytes{1, 1}), (Bytes{2, 1, 32}));
    chooseConsent();
    prompt.awaitQuestion();
    // Its user drops every closure without closing: the waiting opening must not keep the front alive.
    front.reset();
    runtime::testing::waitUntil([&] { return prompt.wasWithdrawn(); }, "the question withdrawn");
    EXPECT_TRUE(first.isClosed());
    EXPECT_EQ(fresh.count(), 0u);
}

// The local user has said yes, but the front's own login fails. The client gets the other reason,
// so that it does not look as if the user had refused.
TEST_F(ConsentFront, AnUpstreamFailingAfterConsentGivesTheRefusal) {
    const std::vector<std::pair<const char*, std::function<void(GatewayByteStream)>>> cases{
        {"the password is wrong",
         [this](GatewayByteStream second) {
             send(second, frontVersion38);
             read(second, 12);
             send(second, Bytes{1, 1});
             read(second, 1);
             // A failed result with a reason length of 0. The client is still given the front's
             // own text.
             send(second, Bytes{0, 0, 0, 1, 0, 0, 0, 0});
         }},
        {"the server closes", [](GatewayByteStream second) { second.close(); }},
        {"the server speaks 3.3", [this](GatewayByteStream second) { send(second, bytesOf("RFB 003.003\n")); }},
        {"the server offers no usable type",
         [this](GatewayByteStream second) {
             // Version 3.8 and one type, 19, that the front cannot use. It has to give up without
             // choosing.
             send(second, frontVersion38);
             read(second, 12);
             send(second, Bytes{1, 19});
         }},
    };
    for (const auto& [name, play] : cases) {
        SCOPED_TRACE(name);
        prompt = testing::ScriptedPrompt();
        settings.prompt = prompt.prompt();
        first = testing::MemoryPipe();
        // `fresh` keeps the pipes of earlier rows, so the next one to be opened has the present
        // count as its index: 0 for the first row, 3 for the last.
        const std::size_t opened = fresh.count();
        start();
        EXPECT_EQ(offer(Bytes{1, 1}), (Bytes{2, 1, 32}));
        chooseConsent();
        prompt.awaitQuestion();
        prompt.answer(true);
        play(fresh.awaitPipe(opened).far());
        expectRefused(frontUnreachableReason);
        front->stream.close();
    }
}

TEST_F(ConsentFront, EarlyClientBytesKeepTheirOrder) {
    // Another type: the version, the choice, a ClientInit and data in one send.
    start();
    send(server(), frontVersion38);
    EXPECT_EQ(read(client(), 12), frontVersion38);
    Bytes early = frontVersion38;
    append(early, Bytes{1, 1});
    append(early, std::string("data"));
    // Eighteen bytes in one chunk. The front needs the version at once but must hold the other six
    // until the server's types have arrived and the choice can be judged.
    send(client(), early);
    EXPECT_EQ(read(server(), 12), frontVersion38);
    send(server(), Bytes{1, 1});
    EXPECT_EQ(read(client(), 3), (Bytes{2, 1, 32}));
    // The choice and everything behind it arrive whole and in order, though the front had to look
    // at the first of these bytes.
    EXPECT_EQ(read(server(), 6), (Bytes{1, 1, 'd', 'a', 't', 'a'}));
    expectTransparent(server());
}

TEST_F(ConsentFront, EarlyBytesOnTheConsentPathReachTheFreshUpstreamInOrder) {
    start();
    send(server(), frontVersion38);
    EXPECT_EQ(read(client(), 12), frontVersion38);
    // The front uses up the version, the choice and the key exchange response. The 1 and the text
    // behind them belong to the fresh upstream and must wait through the question and the login.
    Bytes early = frontVersion38;
    early.push_back(32);
    append(early, Bytes(ScreenSharingKeyExchange::responseLength, 0x5A));
    early.push_back(1);
    append(early, std::string("data"));
    send(client(), early);
    EXPECT_EQ(read(server(), 12), frontVersion38);
    send(server(), Bytes{1, 1});
    EXPECT_EQ(read(client(), 3), (Bytes{2, 1, 32}));
    read(client(), 4 + 2 * ScreenSharingKeyExchange::keyLength);
    prompt.awaitQuestion();
    prompt.answer(true);
    const GatewayByteStream second = fresh.awaitPipe(0).far();
    logInWithNone(second);
    EXPECT_EQ(read(client(), 4), Bytes(4, 0));
    EXPECT_EQ(read(second, 1), Bytes{1}) << "the ClientInit first";
    send(second, frontServerInit());
    EXPECT_EQ(read(client(), frontServerInit().size()), frontServerInit());
    EXPECT_EQ(textOf(read(second, 4)), "data") << "then the data, before any later send";
    expectTransparent(second);
}

// What a client sends ahead is held in memory, so the amount is bounded. One chunk of the maximum
// length fits; the single byte after it ends the connection at both ends.
TEST_F(ConsentFront, AFloodingClientIsCutOff) {
    start();
    send(server(), frontVersion38);
    read(client(), 12);
    send(client(), frontVersion38);
    EXPECT_EQ(read(server(), 12), frontVersion38);
    // While the opening waits for the server's types, the client fills the queue.
    send(client(), Bytes(GatewayByteStream::maximumChunkLength, 'x'));
    EXPECT_EQ(testing::failureOf([&] { send(client(), Bytes{1}); }), "GatewayError.adapterViolation");
    EXPECT_TRUE(first.isClosed());
}

// A start that comes after the close does nothing: the first upstream is closed without having
// been started. Reads and writes then fail as closed, and the stream has no path or snapshot to
// report.
TEST_F(ConsentFront, ClosingEndsEverythingOnceAndAnUnstartedFrontStaysUnstarted) {
    wrap();
    front->stream.close();
    front->stream.close();
    front->start();
    EXPECT_EQ(first.starts(), 0);
    EXPECT_TRUE(first.isClosed());
    EXPECT_EQ(testing::failureOf([&] { read(client(), 1); }), "GatewayError.closed");
    EXPECT_EQ(testing::failureOf([&] { send(client(), Bytes{1}); }), "GatewayError.closed");
    EXPECT_EQ(client().connectionPath(), std::nullopt);
    EXPECT_EQ(client().transportSnapshot(), std::nullopt);
}

TEST_F(ConsentFront, AServerThatEndsDuringTheOpeningEndsTheClientsStream) {
    start();
    // Six of the twelve bytes of a version. The client must get the failure and not wait for a
    // message that can no longer be completed.
    send(server(), bytesOf("RFB 00"));
    server().close();
    EXPECT_EQ(testing::failureOf([&] { read(client(), 12); }), "GatewayError.closed");
}

}  // namespace
}  // namespace vantely
