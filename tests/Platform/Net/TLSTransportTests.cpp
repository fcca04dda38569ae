// TLS transports of both ends against each other over loopback: a listener
// accepting, a dial connecting, and what each end then reports.

#include <gtest/gtest.h>
#include <pthread.h>

#include <set>

#include <boost/asio/error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>

#include "Platform/Net/SocketError.hpp"
#include "Platform/Net/TLSTransport.hpp"
#include "Platform/Net/TransportListener.hpp"
#include "tests/Platform/Net/TLSTransportHarness.hpp"

namespace vantely::net {
namespace {

using namespace vantely::net::testing;
namespace asio = boost::asio;

// The first category holds the OpenSSL library's errors, the second those of Asio's stream layer,
// such as a stream cut off without close_notify. Either may reach an end, depending on how the
// other broke off.
bool isTLSError(const boost::system::error_code& error) {
    return error.category() == asio::error::get_ssl_category() ||
           error.category() == asio::ssl::error::get_stream_category();
}

// Holds a listener, a dialled `client` and an accepted `server` end that share one pool. connect()
// fills all three and starts them; a test then awaits their reports with settle().
class TLSTransportLoopback : public ::testing::Test {
protected:
    void TearDown() override {
        // Letting go of every transport and listener ends them; the pool then
        // runs dry, which proves nothing was left waiting.
        client.transport.reset();
        server.transport.reset();
        listener.reset();
        pool.join();
    }

    // Builds one end's parameters. `protocols` must not be empty, since its first entry goes to
    // make(), and its order is the order of preference. The check keeps a pointer to `recorder`,
    // which therefore has to outlive the parameters and the transports made with them.
    std::shared_ptr<TLSParameters> parameters(const std::string& identity, std::vector<std::string> protocols,
                                               ChainRecorder& recorder, bool accept = true) {
        auto made = TLSParameters::make(TestIdentities::shared().credentials(identity), protocols.front(),
                                        recorder.check(accept));
        for (std::size_t next = 1; next < protocols.size(); ++next) made->addApplicationProtocol(protocols[next]);
        return made;
    }

    /// Listens with `serverParameters`, dials `host` with `clientParameters`
    /// and starts both ends; the accepted end's peer as the listener named it.
    HostPortEndpoint connect(std::shared_ptr<TLSParameters> clientParameters,
                             std::shared_ptr<TLSParameters> serverParameters, const std::string& host = "127.0.0.1",
                             bool loopbackOnly = true) {
        // The listener comes first because the dial needs its port, which the system picks for
        // port 0.
        listener = TransportListener::create(pool.get_executor(), serverParameters, 0, loopbackOnly);
        // Shared with the accept handler, which may still exist after connect() has returned. It
        // takes one value, so a test that uses connect() makes one connection.
        auto accepted = std::make_shared<std::promise<std::pair<std::shared_ptr<SecureTransport>, HostPortEndpoint>>>();
        listener->start({[accepted](std::shared_ptr<SecureTransport> transport, HostPortEndpoint remote) {
                             accepted->set_value({std::move(transport), std::move(remote)});
                         },
                         [reports = listenerReports](ListenerState state, boost::system::error_code error) {
                             // The handler owns a share of the reports, so a state that arrives
                             // late still has somewhere to go.
                             reports->record(state, error);
                         }});
        client.transport =
            TLSTransport::dial(pool.get_executor(), HostPortEndpoint{host, listener->port()}, clientParameters);
        client.start();
        // The accepted end is handed over unstarted and gets its own reports only below. If
        // nothing is accepted in time, the transport is null and is not started.
        auto [transport, remote] = await(accepted->get_future());
        server.transport = transport;
        if (server.transport) server.start();
        return remote;
    }

    // For tests whose subject begins after the handshake: both ends are ready with testProtocol
    // when it returns without a failure.
    void connectReady() {
        connect(parameters("device", {testProtocol}, clientChecks), parameters("peer", {testProtocol}, serverChecks));
        ASSERT_EQ(client.settle()->first, TransportState::ready);
        ASSERT_EQ(server.settle()->first, TransportState::ready);
    }

    // Members are destroyed in reverse order, so the pool goes last, and the recorders outlive the
    // transports whose checks point at them.
    asio::thread_pool pool{2};
    ChainRecorder clientChecks;
    ChainRecorder serverChecks;
    std::shared_ptr<TransportListener> listener;
    std::shared_ptr<ListenerReports> listenerReports = std::make_shared<ListenerReports>();
    StartedTransport client;
    StartedTransport server;
};

TEST_F(TLSTransportLoopback, BothEndsSettleTLS13WithThePeersSingleCertificate) {
    connectReady();
    const auto& identities = TestIdentities::shared();
    auto clientSide = client.transport->security();
    auto serverSide = server.transport->security();
    ASSERT_TRUE(clientSide && serverSide);
    EXPECT_EQ(clientSide->version, 0x0304);
    EXPECT_EQ(serverSide->version, 0x0304);
    EXPECT_EQ(clientSide->applicationProtocol, testProtocol);
    EXPECT_EQ(serverSide->applicationProtocol, testProtocol);
    // Each end reports, and its check saw, exactly the other's certificate:
    // a server, too, is shown the client's leaf.
    EXPECT_EQ(clientSide->peerChain, std::vector<Bytes>{identities.bytes("peer.der")});
    EXPECT_EQ(serverSide->peerChain, std::vector<Bytes>{identities.bytes("device.der")});
    // A list with one chain also shows that each end's check ran exactly once.
    EXPECT_EQ(clientChecks.seen(), std::vector<std::vector<Bytes>>{clientSide->peerChain});
    EXPECT_EQ(serverChecks.seen(), std::vector<std::vector<Bytes>>{serverSide->peerChain});
    // The first state the listener reports is `ready`, before anything about a connection.
    EXPECT_EQ(listenerReports->states().front().first, ListenerState::ready);
}

// The export depends on the session, the label, the context and the length. The two ends agree
// when all of these match, and a different label alone must change the result.
TEST_F(TLSTransportLoopback, BothEndsExportTheSameKeyingMaterial) {
    connectReady();
    auto context = bytesOf("context");
    auto clientSide = client.transport->exportKeyingMaterial("EXPERIMENTAL-test", context, 32);
    auto serverSide = server.transport->exportKeyingMaterial("EXPERIMENTAL-test", context, 32);
    ASSERT_TRUE(clientSide.has_value());
    EXPECT_EQ(clientSide->size(), 32u);
    EXPECT_EQ(clientSide, serverSide);
    EXPECT_NE(client.transport->exportKeyingMaterial("EXPERIMENTAL-other", context, 32), clientSide);
}

// The protocol lists of both ends, each in its end's order of preference, and the protocol both
// should then report.
struct ProtocolCase {
    const char* name;
    std::vector<std::string> client;
    std::vector<std::string> server;
    /// Nothing: both ends fail the handshake.
    std::optional<std::string> negotiated;
};

// Adds the table's parameter to the loopback fixture, which plain TEST_F tests use without one.
class TLSTransportProtocols : public TLSTransportLoopback, public ::testing::WithParamInterface<ProtocolCase> {};

TEST_P(TLSTransportProtocols, TheServerPicksItsFirstProtocolTheClientOffers) {
    const auto& row = GetParam();
    connect(parameters("device", row.client, clientChecks), parameters("peer", row.server, serverChecks));
    // Both ends are awaited before either is judged, because a failure on one side reaches the
    // other only over the connection.
    auto clientEnd = client.settle();
    auto serverEnd = server.settle();
    ASSERT_TRUE(clientEnd && serverEnd);
    if (!row.negotiated) {
        EXPECT_EQ(clientEnd->first, TransportState::failed);
        EXPECT_EQ(serverEnd->first, TransportState::failed);
        EXPECT_TRUE(isTLSError(clientEnd->second)) << clientEnd->second.message();
        EXPECT_TRUE(isTLSError(serverEnd->second)) << serverEnd->second.message();
        return;
    }
    ASSERT_EQ(clientEnd->first, TransportState::ready);
    ASSERT_EQ(serverEnd->first, TransportState::ready);
    EXPECT_EQ(client.transport->security()->applicationProtocol, row.negotiated);
    EXPECT_EQ(server.transport->security()->applicationProtocol, row.negotiated);
}

// In serverOrderWins the client prefers b/1 and the server a/1; both know both, and the server's
// a/1 is taken. In serversSecondProtocol the server's a/1 is not offered, so it falls to b/1. In
// noCommonProtocol c/1 is not on the server's list, and the handshake fails.
INSTANTIATE_TEST_SUITE_P(
    Table, TLSTransportProtocols,
    ::testing::Values(ProtocolCase{"same", {"a/1"}, {"a/1"}, "a/1"},
                      ProtocolCase{"serverOrderWins", {"b/1", "a/1"}, {"a/1", "b/1"}, "a/1"},
                      ProtocolCase{"serversSecondProtocol", {"b/1"}, {"a/1", "b/1"}, "b/1"},
                      ProtocolCase{"noCommonProtocol", {"c/1"}, {"a/1", "b/1"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TLSTransportLoopback, ARefusedChainFailsBothEndsWithATLSError) {
    // The `false` makes the client's check turn down even a single certificate, while the server's
    // check would accept. The server therefore fails only because the client breaks off.
    connect(parameters("device", {testProtocol}, clientChecks, false),
            parameters("peer", {testProtocol}, serverChecks));
    auto clientEnd = client.settle();
    auto serverEnd = server.settle();
    ASSERT_TRUE(clientEnd && serverEnd);
    EXPECT_EQ(clientEnd->first, TransportState::failed);
    EXPECT_TRUE(isTLSError(clientEnd->second)) << clientEnd->second.message();
    EXPECT_EQ(serverEnd->first, TransportState::failed);
    // A failed handshake leaves neither security details nor keying material to read.
    EXPECT_FALSE(client.transport->security().has_value());
    EXPECT_FALSE(client.transport->exportKeyingMaterial("EXPERIMENTAL-test", bytesOf("c"), 32).has_value());
}

TEST_F(TLSTransportLoopback, ReceiveYieldsWhatArrivedAndThePeersEndLeavesSendingOpen) {
    connectReady();
    auto sent = sendTo(*client.transport, bytesOf("ten bytes!"));
    EXPECT_FALSE(await(std::move(sent)));
    // Up to 4096 bytes are allowed and only ten have come: receive completes with what is there
    // instead of waiting to fill its maximum.
    auto received = await(receiveFrom(*server.transport, 4096));
    EXPECT_EQ(received.bytes, bytesOf("ten bytes!"));
    EXPECT_FALSE(received.complete);

    // Cancelling the client closes its side in good order, so the server sees the end of a stream:
    // no bytes, `complete` set and no error.
    client.transport->cancel();
    client.reports->waitFor({TransportState::cancelled});
    auto end = await(receiveFrom(*server.transport, 4096));
    EXPECT_FALSE(end.bytes.has_value());
    EXPECT_TRUE(end.complete);
    EXPECT_FALSE(end.error) << end.error.message();
    // The client is gone, so success here means only that the bytes were taken for sending, not
    // that anyone read them.
    EXPECT_FALSE(await(sendTo(*server.transport, bytesOf("still open"))));
    // The peer's end is not a change of state: the server's last report is still `ready`.
    EXPECT_EQ(server.reports->states().back().first, TransportState::ready);
}

TEST_F(TLSTransportLoopback, BufferCountersGrowWhileTheReaderStops) {
    connectReady();
    auto idle = server.transport->bufferCounters();
    ASSERT_TRUE(idle.has_value());
    // Nothing has been sent yet, so any later count comes from the flood.
    EXPECT_EQ(idle->receiveBytes, 0u);

    // More than the kernel's buffers hold, so the send stays unfinished.
    constexpr std::size_t flood = 16 * 1024 * 1024;
    auto sent = sendTo(*client.transport, Bytes(flood, 0x5a));
    auto giveUp = std::chrono::steady_clock::now() + patience;
    std::optional<TransportBufferCounters> receiving, sending;
    // The counters rise as the kernel moves the data, at no fixed moment, so they are polled until
    // both ends show bytes in the same round.
    while (std::chrono::steady_clock::now() < giveUp) {
        receiving = server.transport->bufferCounters();
        sending = client.transport->bufferCounters();
        if (receiving && receiving->receiveBytes > 0 && sending && sending->sendBytes > 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(receiving && sending);
    EXPECT_GT(receiving->receiveBytes, 0u);
    EXPECT_GT(sending->sendBytes, 0u);

    // Counts bytes and not receives, because a receive may yield less than its maximum. At 65536
    // bytes each, 16 MiB take at least 256 of them.
    std::size_t drained = 0;
    while (drained < flood) {
        auto chunk = await(receiveFrom(*server.transport, 65536));
        ASSERT_TRUE(chunk.bytes.has_value()) << chunk.error.message();
        drained += chunk.bytes->size();
    }
    // The send can finish only now that the reader has made room for its last bytes.
    EXPECT_FALSE(await(std::move(sent)));
}

TEST_F(TLSTransportLoopback, CancelFailsPendingOperationsAndReportsCancelledOnce) {
    connectReady();
    // The server neither sends nor reads: the client's receive waits and its
    // send stalls once the kernel's buffers are full.
    auto receiving = receiveFrom(*client.transport, 4096);
    auto stalled = sendTo(*client.transport, Bytes(16 * 1024 * 1024, 0x5a));
    // Queued behind the stalled send, so it has not begun when the cancel comes and has to be
    // failed as well.
    auto queued = sendTo(*client.transport, bytesOf("after"));
    client.transport->cancel();
    // The second cancel must change nothing; the count of reports below checks that.
    client.transport->cancel();

    auto closed = make_error_code(SocketError::closedLocally);
    auto received = await(std::move(receiving));
    EXPECT_EQ(received.error, closed);
    EXPECT_FALSE(received.bytes.has_value());
    EXPECT_EQ(await(std::move(stalled)), closed);
    EXPECT_EQ(await(std::move(queued)), closed);
    // Operations begun after the cancel still complete, with the same error, so a caller is not
    // left waiting.
    EXPECT_EQ(await(sendTo(*client.transport, bytesOf("late"))), closed);
    EXPECT_EQ(await(receiveFrom(*client.transport, 1)).error, closed);

    // Reports come from other threads, so the list is copied only after the awaited one has
    // arrived.
    client.reports->waitFor({TransportState::cancelled});
    auto states = client.reports->states();
    EXPECT_EQ(std::count_if(states.begin(), states.end(),
                            [](const auto& entry) { return entry.first == TransportState::cancelled; }),
              1);
    EXPECT_EQ(states.back().first, TransportState::cancelled);
}

/// The name of the thread a receive of `transport` completes on, with what it received.
std::pair<std::string, Bytes> receiveOnThread(SecureTransport& transport, std::size_t length) {
    auto promise = std::make_shared<std::promise<std::pair<std::string, Bytes>>>();
    transport.receive(length, [promise](std::optional<Bytes> bytes, bool, boost::system::error_code) {
        // Linux limits a thread's name to 16 bytes with its terminator; "tls-transport" takes 14.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        // An end of stream or an error gives empty bytes, which callers take as a sign to stop.
        promise->set_value({name, bytes.value_or(Bytes{})});
    });
    return await(promise->get_future());
}

// Which ends name testProtocol as their ownThreadProtocol, and so which should complete their
// receives on a thread called "tls-transport".
struct OwnThreadCase {
    const char* name;
    bool client;
    bool server;
};

class TLSTransportOwnThread : public TLSTransportLoopback, public ::testing::WithParamInterface<OwnThreadCase> {};

TEST_P(TLSTransportOwnThread, AnEndThatSettlesOnItsOwnThreadProtocolMovesThereAndKeepsEveryByte) {
    const auto& row = GetParam();
    auto clientParameters = parameters("device", {testProtocol}, clientChecks);
    // The server prefers other/1, which the client does not offer, so they settle on testProtocol,
    // the server's second. The move thus has to follow the negotiated protocol and not the first
    // one configured.
    auto serverParameters = parameters("peer", {"other/1", testProtocol}, serverChecks);
    if (row.client) clientParameters->ownThreadProtocol = testProtocol;
    if (row.server) serverParameters->ownThreadProtocol = testProtocol;
    connect(clientParameters, serverParameters);
    ASSERT_EQ(client.settle()->first, TransportState::ready);
    ASSERT_EQ(server.settle()->first, TransportState::ready);

    // Both ways at once, more than one receive holds, so records cross while either end moves.
    Bytes upstream(3 * 1024 * 1024), downstream(3 * 1024 * 1024);
    for (std::size_t index = 0; index < upstream.size(); ++index) {
        // Both factors are odd, so each pattern runs through all 256 byte values before it
        // repeats, and the two differ. Bytes that are lost, reordered or delivered in the wrong
        // direction show up.
        upstream[index] = static_cast<std::uint8_t>(index * 7);
        downstream[index] = static_cast<std::uint8_t>(index * 13);
    }
    // Both sends are under way before the first receive, so data is waiting at each end.
    auto up = sendTo(*client.transport, upstream);
    auto down = sendTo(*server.transport, downstream);
    // Gathers the names of the threads that completed the receives, together with the bytes, until
    // `total` has come. A receive without bytes ends the loop early, and the comparison of
    // contents then fails.
    auto drain = [](SecureTransport& transport, std::size_t total) {
        std::pair<std::set<std::string>, Bytes> seen;
        while (seen.second.size() < total) {
            auto [thread, bytes] = receiveOnThread(transport, 65536);
            if (bytes.empty()) break;
            seen.first.insert(thread);
            seen.second.insert(seen.second.end(), bytes.begin(), bytes.end());
        }
        return seen;
    };
    auto atServer = drain(*server.transport, upstream.size());
    auto atClient = drain(*client.transport, downstream.size());
    // Awaited only after both drains, since a send this large may not finish while nobody reads.
    EXPECT_FALSE(await(std::move(up)));
    EXPECT_FALSE(await(std::move(down)));
    EXPECT_EQ(atServer.second, upstream);
    EXPECT_EQ(atClient.second, downstream);
    EXPECT_EQ(atClient.first.count("tls-transport") == 1, row.client);
    // One name for all receives: a moved end completed none of them on the pool before its move.
    // The pool's threads have inherited a common name, so an end that stays there shows one as
    // well.
    EXPECT_EQ(atClient.first.size(), 1u);
    EXPECT_EQ(atServer.first.count("tls-transport") == 1, row.server);
    EXPECT_EQ(atServer.first.size(), 1u);

    // A moved end still ends once when cancelled.
    client.transport->cancel();
    client.reports->waitFor({TransportState::cancelled});
    EXPECT_EQ(await(receiveFrom(*client.transport, 1)).error, make_error_code(SocketError::closedLocally));
    // The moved client's cancel still reaches the server as an orderly end of the stream.
    EXPECT_TRUE(await(receiveFrom(*server.transport, 1)).complete);
}

// All four combinations, because each end decides by its own parameters and must not be affected
// by the other's choice.
INSTANTIATE_TEST_SUITE_P(Table, TLSTransportOwnThread,
                         ::testing::Values(OwnThreadCase{"neither", false, false},
                                           OwnThreadCase{"dialledEnd", true, false},
                                           OwnThreadCase{"acceptedEnd", false, true},
                                           OwnThreadCase{"bothEnds", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TLSTransportLoopback, AConnectionOnAnotherProtocolStaysWhereItWasMade) {
    auto clientParameters = parameters("device", {testProtocol}, clientChecks);
    // A protocol this client does not even offer, so the negotiated one cannot match and no move
    // should follow.
    clientParameters->ownThreadProtocol = "other/1";
    connect(clientParameters, parameters("peer", {testProtocol}, serverChecks));
    ASSERT_EQ(client.settle()->first, TransportState::ready);
    ASSERT_EQ(server.settle()->first, TransportState::ready);
    auto sent = sendTo(*server.transport, bytesOf("here"));
    auto [thread, bytes] = receiveOnThread(*client.transport, 64);
    EXPECT_FALSE(await(std::move(sent)));
    EXPECT_EQ(bytes, bytesOf("here"));
    // The counterpart of the tests above: without a match the receive completes on a thread of
    // another name.
    EXPECT_NE(thread, "tls-transport");
}

TEST_F(TLSTransportLoopback, ThePathIsTheLoopbackLinkBetweenBothEnds) {
    connectReady();
    auto clientPath = client.transport->currentPath();
    auto serverPath = server.transport->currentPath();
    ASSERT_TRUE(clientPath && serverPath);
    EXPECT_TRUE(clientPath->path.satisfied);
    ASSERT_EQ(clientPath->path.interfaces.size(), 1u);
    EXPECT_EQ(clientPath->path.interfaces[0].name, "lo");
    EXPECT_EQ(clientPath->path.interfaces[0].kind, InterfaceKind::loopback);
    EXPECT_EQ(clientPath->remote, (HostPortEndpoint{"127.0.0.1", listener->port()}));
    // Both ends describe the same connection, so the local address and port of one must be the
    // remote of the other.
    EXPECT_EQ(serverPath->local, clientPath->remote);
    EXPECT_EQ(serverPath->remote, clientPath->local);
}

// The parameter is the address the client dials, in plain or in mapped form.
class TLSTransportMappedPeers : public TLSTransportLoopback, public ::testing::WithParamInterface<const char*> {};

TEST_P(TLSTransportMappedPeers, IPv4PeersOfADualStackListenerAreNamedInIPv4) {
    auto remote = connect(parameters("device", {testProtocol}, clientChecks),
                          parameters("peer", {testProtocol}, serverChecks), GetParam(), false);
    ASSERT_EQ(client.settle()->first, TransportState::ready);
    ASSERT_EQ(server.settle()->first, TransportState::ready);
    EXPECT_EQ(remote.host, "127.0.0.1");
    EXPECT_EQ(server.transport->currentPath()->remote->host, "127.0.0.1");
    EXPECT_EQ(client.transport->currentPath()->remote, (HostPortEndpoint{"127.0.0.1", listener->port()}));
}

// The names come from the index because the dots and colons of an address are not allowed in a
// test's name.
INSTANTIATE_TEST_SUITE_P(Table, TLSTransportMappedPeers, ::testing::Values("127.0.0.1", "::ffff:127.0.0.1"),
                         [](const auto& info) { return std::string(info.index == 0 ? "IPv4" : "IPv4Mapped"); });

TEST_F(TLSTransportLoopback, ARefusedConnectWaitsWithTheRefusalUntilCancelled) {
    ChainRecorder checks;
    // Nothing listens on this port, so the loopback interface refuses the connection at once.
    client.transport = TLSTransport::dial(pool.get_executor(), HostPortEndpoint{"127.0.0.1", vantely::testing::unusedLoopbackPort()},
                                          parameters("device", {testProtocol}, checks));
    client.start();
    // `failed` is awaited as well, so a wrong outcome shows in the next expectation instead of
    // using up the whole timeout.
    auto waiting = client.reports->waitFor({TransportState::waiting, TransportState::failed});
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(waiting->first, TransportState::waiting);
    EXPECT_EQ(waiting->second, asio::error::connection_refused);
    // Without a connection there are no buffers to count, hence no value rather than zeros.
    EXPECT_FALSE(client.transport->bufferCounters().has_value());

    // A waiting transport does not end by itself here; the cancel brings the final report.
    client.transport->cancel();
    client.reports->waitFor({TransportState::cancelled});
    EXPECT_EQ(client.reports->states().back().first, TransportState::cancelled);
}

// What a peer sends in place of a proper handshake. The bytes are a std::string because some rows
// contain zeros.
struct MalformedPeerCase {
    const char* name;
    std::string bytes;
};

class TLSTransportMalformedPeers : public TLSTransportLoopback,
                                   public ::testing::WithParamInterface<MalformedPeerCase> {};

TEST_P(TLSTransportMalformedPeers, FailTheirOwnTransportOnlyWithATLSError) {
    ChainRecorder checks;
    auto settings = parameters("peer", {testProtocol}, checks);
    listener = TransportListener::create(pool.get_executor(), settings, 0, true);
    // One slot for the malformed peer and one for the proper client after it. They are filled in
    // the order of acceptance, and the handler ignores any connection beyond the second.
    auto accepted = std::make_shared<std::vector<std::promise<std::shared_ptr<SecureTransport>>>>(2);
    auto count = std::make_shared<std::size_t>(0);
    listener->start({[accepted, count](std::shared_ptr<SecureTransport> transport, HostPortEndpoint) {
                         if (*count < accepted->size()) (*accepted)[(*count)++].set_value(std::move(transport));
                     },
                     {}});
    {
        asio::io_context context;
        asio::ip::tcp::socket raw(context);
        raw.connect({asio::ip::address_v4::loopback(), listener->port()});
        asio::write(raw, asio::buffer(GetParam().bytes));
        // Ends the sending side only. The server then sees the end of the input instead of waiting
        // for the rest of a record, and can still answer, as the socket stays open for reading.
        raw.shutdown(asio::ip::tcp::socket::shutdown_send);
        server.transport = await((*accepted)[0].get_future());
        ASSERT_TRUE(server.transport);
        server.start();
        auto settled = server.settle();
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(settled->first, TransportState::failed);
        EXPECT_TRUE(isTLSError(settled->second)) << settled->second.message();
        // The handshake broke down before a certificate arrived, so the check was not called.
        EXPECT_TRUE(checks.seen().empty());
    }
    // The listener goes on accepting.
    ChainRecorder clientChecks;
    client.transport = TLSTransport::dial(pool.get_executor(), HostPortEndpoint{"127.0.0.1", listener->port()},
                                          parameters("device", {testProtocol}, clientChecks));
    client.start();
    // The second slot belongs to the proper client, since the malformed peer was accepted before
    // this dial began.
    StartedTransport next{await((*accepted)[1].get_future())};
    ASSERT_TRUE(next.transport);
    next.start();
    EXPECT_EQ(next.settle()->first, TransportState::ready);
    EXPECT_EQ(client.settle()->first, TransportState::ready);
}

// Two rows are TLS records with a wrong length. recordLongerThanAllowed announces 0xffff, 65535
// bytes, far above the limit for a record. truncatedClientHello announces 0x0040, 64 bytes, and
// sends one. The explicit string lengths 5 and 6 matter where a zero byte stands inside the
// literal, which would otherwise end the string there.
INSTANTIATE_TEST_SUITE_P(
    Table, TLSTransportMalformedPeers,
    ::testing::Values(MalformedPeerCase{"closesAtOnce", ""},
                      MalformedPeerCase{"plainText", "GET / HTTP/1.1\r\nHost: device\r\n\r\n"},
                      MalformedPeerCase{"recordLongerThanAllowed", std::string("\x16\x03\x01\xff\xff", 5) +
                                                                        std::string(64, '\0')},
                      MalformedPeerCase{"truncatedClientHello", std::string("\x16\x03\x01\x00\x40\x01", 6)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TLSTransportLoopback, ATransportCancelledBeforeItStartsReportsCancelledWhenStarted) {
    ChainRecorder checks;
    client.transport = TLSTransport::dial(pool.get_executor(), HostPortEndpoint{"127.0.0.1", vantely::testing::unusedLoopbackPort()},
                                          parameters("device", {testProtocol}, checks));
    // Without handlers there is nobody to tell yet, so the report has to wait for start().
    client.transport->cancel();
    client.start();
    client.reports->waitFor({TransportState::cancelled});
    auto states = client.reports->states();
    // A single entry: the dial must not report `waiting` for the refused port before or after the
    // cancel.
    ASSERT_EQ(states.size(), 1u);
    EXPECT_EQ(states.front().first, TransportState::cancelled);
}

TEST_F(TLSTransportLoopback, ATakenPortIsRefusedAndCancelEndsTheListenerOnce) {
    ChainRecorder checks;
    auto settings = parameters("peer", {testProtocol}, checks);
    listener = TransportListener::create(pool.get_executor(), settings, 0, true);
    try {
        // Port conflicts show up as an exception from create(), before any handler exists. The
        // failure below is reached only when it does not throw.
        TransportListener::create(pool.get_executor(), settings, listener->port(), true);
        ADD_FAILURE() << "a second listener took the port";
    } catch (const boost::system::system_error& taken) {
        EXPECT_EQ(taken.code(), asio::error::address_in_use);
    }
    // The accept handler stays empty because no one connects in this test.
    listener->start({{}, [reports = listenerReports](ListenerState state, boost::system::error_code error) {
                         reports->record(state, error);
                     }});
    listener->cancel();
    listener->cancel();
    listenerReports->waitFor({ListenerState::cancelled});
    auto states = listenerReports->states();
    // Exactly two reports: `ready` comes even though the cancel follows at once, and the second
    // cancel adds nothing.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].first, ListenerState::ready);
    EXPECT_EQ(states[1].first, ListenerState::cancelled);
}

}  // namespace
}  // namespace vantely::net
