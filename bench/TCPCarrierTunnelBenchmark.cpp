// The measuring end of bench/tcp-carrier-tunnel.sh.
//
//   tcp_carrier_tunnel_benchmark tunnel [--bytes N]
//     forks: the host's tunnel runs in this process and the controller's in
//     a child, each on its own traversal executor as on two machines, their
//     relay a socket pair between the two. The host has a peer TLS listener
//     on 127.0.0.1 whose stream-carrier handler hands each connection to its
//     tunnel; the controller session dials it directly. Once both sessions
//     carry their stream over that TCP carrier, N bytes go host to
//     controller through the streams their starts returned; the two ends'
//     digests must agree and neither may have left the carrier. Prints the
//     goodput the controller saw from its go-ahead to the last byte (bytes/s).

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/generic/seq_packet_protocol.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <malloc.h>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Session/DirectTCPCarrierDial.hpp"
#include "bench/CommandLine.hpp"
#include "tests/VantelyAccessClient/Traversal/HostAttachmentRequest.hpp"
#include "tests/VantelyAccessClient/Traversal/TraversalSessionTesting.hpp"
#include "tests/support/Await.hpp"
#include "tests/support/StreamDigests.hpp"

namespace vantely::bench {
namespace {

namespace asio = runtime::asio;
using Packets = asio::generic::seq_packet_protocol;

/// How long the two ends may take to attach and measure the carrier.
constexpr auto carrierLimit = std::chrono::seconds(30);
const std::string userProtocol = "vantely-link-user/1";
/// Above every relay message and every word between the two processes.
constexpr std::size_t packetLimit = OpaqueRelayStream::maximumMessageSize;

/// The relay between the two processes: one end of a socket pair of
/// sequenced packets, one packet a message, touched only on its strand.
class PacketRelay : public std::enable_shared_from_this<PacketRelay> {
public:
    explicit PacketRelay(int descriptor)
        : socket_(asio::make_strand(traversalExecutor()), Packets(AF_UNIX, 0), descriptor) {}

    OpaqueRelayStream stream() {
        auto self = shared_from_this();
        return {
            .receive = [self] { return receive(self); },
            .send = [self](Bytes message) { return send(self, std::move(message)); },
            .close = [self] { self->close(); },
            .finishWrites = []() -> asio::awaitable<void> { co_return; },
        };
    }

    /// Closes the socket on its strand.
    void close() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] {
            boost::system::error_code ignored;
            self->socket_.close(ignored);
        });
    }

private:
    /// A message, or nothing once the other process closed its end. A
    /// cancelled wait closes the socket.
    static asio::awaitable<std::optional<Bytes>> receive(std::shared_ptr<PacketRelay> self) {
        auto token = co_await runtime::currentCancellation();
        auto whileReceiving = token.onCancel([self] { self->close(); });
        auto receiving = asio::co_spawn(self->socket_.get_executor(), receiveOnStrand(self), asio::use_awaitable);
        std::optional<Bytes> message = co_await std::move(receiving);
        co_return message;
    }

    static asio::awaitable<void> send(std::shared_ptr<PacketRelay> self, Bytes message) {
        auto token = co_await runtime::currentCancellation();
        auto whileSending = token.onCancel([self] { self->close(); });
        auto sending =
            asio::co_spawn(self->socket_.get_executor(), sendOnStrand(self, std::move(message)), asio::use_awaitable);
        co_await std::move(sending);
    }

    // The operations on the strand hold the relay too: a waiting caller may be let go before they end.
    static asio::awaitable<std::optional<Bytes>> receiveOnStrand(std::shared_ptr<PacketRelay> self) {
        // One byte more than a message may have: a longer one arrives cut and is refused.
        Bytes message(packetLimit + 1);
        Packets::socket::message_flags flags = 0;
        auto [error, count] =
            co_await self->socket_.async_receive(asio::buffer(message), flags, asio::as_tuple(asio::use_awaitable));
        if (error == asio::error::eof || (!error && count == 0)) co_return std::nullopt;
        if (error) throw boost::system::system_error(error);
        if (count > packetLimit) throw std::runtime_error("a relay message is too long");
        message.resize(count);
        co_return message;
    }

    static asio::awaitable<void> sendOnStrand(std::shared_ptr<PacketRelay> self, Bytes message) {
        co_await self->socket_.async_send(asio::buffer(message), 0, asio::use_awaitable);
    }

    Packets::socket socket_;
};

/// The words between the two processes' main threads, one packet each.
void tell(int descriptor, const std::string& word) {
    if (::send(descriptor, word.data(), word.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(word.size()))
        throw std::runtime_error("the other process is gone");
}

std::string hear(int descriptor) {
    std::string word(packetLimit, '\0');
    ssize_t count = ::recv(descriptor, word.data(), word.size(), 0);
    if (count <= 0) throw std::runtime_error("the other process is gone");
    word.resize(static_cast<std::size_t>(count));
    return word;
}

/// The host's listener: its own protocol is refused, each stream carrier
/// goes to `host` as its relay scope hands it over.
std::shared_ptr<PeerTLSListener> hostListener(const testing::TraversalSessionEnds& ends,
                                              std::shared_ptr<AdaptivePeerTunnel> host) {
    PeerTLSListener::Configuration configuration;
    configuration.ports = {40000, 59999};
    configuration.applicationProtocol = userProtocol;
    configuration.loopbackOnly = true;
    configuration.parameters = [identity = PeerTLSIdentity(ends.host.key),
                                controller = ends.controller.device.publicKey]()
        -> asio::awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return PeerTLSOptions::parameters(identity, userProtocol,
                                             [controller](const Bytes& key) { return key == controller; });
    };
    configuration.onClose = [] {};
    configuration.accept = [](std::shared_ptr<PeerTLSConnection> connection) -> asio::awaitable<void> {
        connection->close();
        co_return;
    };
    auto listener = PeerTLSListener::create(std::move(configuration));
    listener->setCarrier([host](std::shared_ptr<PeerTLSConnection> connection) -> asio::awaitable<void> {
        auto reading = testing::readAttachmentRequest(connection);
        testing::HostAttachmentRequest read = co_await std::move(reading);
        auto attaching = host->attachTCPCarrier(connection, read.request, read.challenge);
        co_await std::move(attaching);
    });
    return listener;
}

/// Leases that dial the candidate as given, for as long as the run lasts.
DirectNetworkPolicy loopbackPolicy() {
    return DirectNetworkPolicy{[](std::function<void()>) -> asio::awaitable<DirectPathLease> {
        co_return DirectPathLease{
            [](DirectRouteCandidate candidate) -> asio::awaitable<DirectDial> {
                co_return DirectDial{false, net::HostPortEndpoint{candidate.address, candidate.port},
                                     [](const net::TransportPath&) { return true; }};
            },
            [] { return true; },
            [] {},
        };
    }};
}

bool carriesOverTCP(const AdaptivePeerTunnel& tunnel) {
    return testing::awaitOn(traversalExecutor(), tunnel.session->isolated([](TraversalSession& session) {
        return session.tcpRTT.has_value() && session.selectedCarrier == TraversalSession::Carrier::tcp;
    }));
}

void waitForTCPCarrier(const AdaptivePeerTunnel& tunnel) {
    auto giveUp = std::chrono::steady_clock::now() + carrierLimit;
    while (!carriesOverTCP(tunnel)) {
        if (std::chrono::steady_clock::now() > giveUp) throw std::runtime_error("the TCP carrier was not selected");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

/// A started tunnel of `role` whose relay is `relay`, and the stream its start returned.
std::pair<std::shared_ptr<AdaptivePeerTunnel>, OpaqueRelayStream> startedTunnel(
    const testing::TraversalSessionEnds& ends, RelayRole role, int relay) {
    auto configuration = testing::loopbackTraversalConfiguration(/*recoveryEnabled=*/true);
    auto wire = std::make_shared<PacketRelay>(relay)->stream();
    auto tunnel = ends.tunnel(role, wire, configuration);
    auto starting = runtime::spawn(traversalExecutor(), testing::startTunnel(tunnel));
    OpaqueRelayStream stream = testing::awaitOn(traversalExecutor(), starting.value());
    return {tunnel, stream};
}

/// The controller's process: dials the host's listener, receives `bytes`
/// and tells the host their digest, whether it stayed on the carrier and
/// its goodput.
void runController(const testing::TraversalSessionEnds& ends, int relay, int control, std::uint64_t bytes) {
    auto [controller, stream] = startedTunnel(ends, RelayRole::controller, relay);
    auto port = static_cast<std::uint16_t>(std::stoul(hear(control)));
    auto identity = [tls = PeerTLSIdentity(ends.controller.key)]() -> asio::awaitable<PeerTLSIdentity> {
        co_return tls;
    };
    testing::awaitOn(traversalExecutor(),
                     connectTCPCarrier(controller->session, "127.0.0.1", port, identity, loopbackPolicy()));
    waitForTCPCarrier(*controller);

    testing::PeerThread receiver;
    auto start = std::chrono::steady_clock::now();
    tell(control, "go");
    Bytes digest = testing::awaitOn(receiver.executor(), testing::receiveDigest(stream, bytes));
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::string stayed = carriesOverTCP(*controller) ? "1" : "0";
    tell(control, std::string(digest.begin(), digest.end()) + stayed + std::to_string(double(bytes) / elapsed.count()));
    // The host closes first: a relay gone early would end its session while it checks.
    hear(control);
    controller->close();
}

/// The host's process: serves the carrier, sends `bytes` once the
/// controller is ready and checks its report; the goodput.
double runHost(const testing::TraversalSessionEnds& ends, int relay, int control, std::uint64_t bytes) {
    auto [host, stream] = startedTunnel(ends, RelayRole::host, relay);
    auto listener = hostListener(ends, host);
    testing::awaitOn(traversalExecutor(), listener->start());
    tell(control, std::to_string(*listener->boundPort()));
    waitForTCPCarrier(*host);
    hear(control);

    testing::PeerThread sender;
    Bytes digest = testing::awaitOn(sender.executor(), testing::sendPattern(stream, bytes));
    std::string report = hear(control);
    bool stayed = carriesOverTCP(*host) && report.size() > digest.size() && report[digest.size()] == '1';
    if (report.compare(0, digest.size(), std::string(digest.begin(), digest.end())) != 0)
        throw std::runtime_error("the digests of the two ends differ");
    if (!stayed) throw std::runtime_error("a tunnel left the carrier");
    listener->close();
    host->close();
    tell(control, "done");
    return std::stod(report.substr(digest.size() + 1));
}

/// Each end in a process of its own. Forks before any thread exists, so the
/// child starts with a whole runtime of its own.
double tunnelGoodput(std::uint64_t bytes) {
    testing::TraversalSessionEnds ends;
    std::array<int, 2> relay{}, control{};
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, relay.data()) != 0 ||
        ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, control.data()) != 0)
        throw std::runtime_error("no socket pair");
    pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("cannot fork");
    if (child == 0) {
        ::close(relay[0]);
        ::close(control[0]);
        try {
            runController(ends, relay[1], control[1], bytes);
        } catch (const std::exception& failure) {
            std::fprintf(stderr, "controller: %s\n", failure.what());
            std::fflush(stderr);
            ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(relay[1]);
    ::close(control[1]);
    double rate = 0;
    std::string failure;
    try {
        rate = runHost(ends, relay[0], control[0], bytes);
    } catch (const std::exception& error) {
        failure = error.what();
        ::close(control[0]);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!failure.empty()) throw std::runtime_error(failure);
    if (WIFSIGNALED(status))
        throw std::runtime_error("the controller ended by signal " + std::to_string(WTERMSIG(status)));
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("the controller failed");
    return rate;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    using namespace vantely::bench;
    // 64 KiB buffers move between threads; glibc would otherwise hand their
    // pages back to the kernel on every free and fault them in again.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "tunnel") {
        std::fprintf(stderr, "usage: %s tunnel [--bytes N]\n", argv[0]);
        return 2;
    }
    auto values = options(argc, argv);
    std::uint64_t bytes = values.count("--bytes") ? std::stoull(values["--bytes"]) : std::uint64_t(256) << 20;
    try {
        std::printf("%.0f\n", tunnelGoodput(bytes));
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        return 1;
    }
    return 0;
}
