// The measuring ends of bench/traversal-tcp-carrier.sh: the goodput of a
// traversal byte stream over the TCP carrier (attached peer TLS) beside the
// same stream over a plain length-framed TCP connection.
//   serve --port P --carrier tls|plain --bytes N
//       accepts one stream on P, reads N bytes from it and answers with
//       their SHA-256; for tls, through a listener's stream-carrier handler
//       and the attachment exchange
//   send --host H --port P --carrier tls|plain --bytes N
//       sends N bytes to a server and prints the goodput in bytes per second
//       once the server's digest matches
//   loopback --bytes N
//       both ends of both carriers in this process on 127.0.0.1; prints
//       both goodputs and their ratio
// Both ends use fixed keys and one fixed session, so each can pin and
// attach to the other without an exchange beforehand.

#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>

#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "Platform/Runtime/Completion.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Traversal/TraversalTCPCarrier.hpp"
#include "tests/support/TraversalStreamCarriers.hpp"
#include "tests/support/TraversalTCPAttachmentExchange.hpp"
#include "bench/CommandLine.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using tcp = asio::ip::tcp;
using Stream = std::shared_ptr<TraversalByteStream>;

// Bytes per write in pour; only the last write of a transfer can be shorter.
constexpr std::size_t writeLength = 65536;
constexpr std::string_view primaryProtocol = BenchmarkFrame::applicationProtocol;
const std::string carrierProtocol(PeerTLSListener::streamCarrierProtocol);
const UUID benchmarkSession = *UUID::parse("6B1E2C4D-0F3A-4B5C-8D7E-9F0A1B2C3D4E");

// Both ends derive from the same bytes and the same session, so the role is the only input that
// differs between them.
TraversalAuthentication sessionKeys(RelayRole role) {
    return TraversalAuthentication::derive(Bytes(32, 0x5a), benchmarkSession, role);
}
// The key depends on the role alone, so either process can compute the other's public key locally,
// which is what parameters and the host's attachment rely on.
crypto::P256PrivateKey fixedKey(RelayRole role) {
    return crypto::P256PrivateKey::fromRaw(Bytes(32, role == RelayRole::host ? 0x11 : 0x22));
}
Bytes publicKey(RelayRole role) { return fixedKey(role).publicKey().uncompressed(); }
// TLS settings for one end, accepting a peer only if its key equals the fixed public key of the
// opposite role. The host therefore admits just the controller's key, and the reverse.
std::shared_ptr<net::TLSParameters> parameters(RelayRole role, std::string protocol) {
    RelayRole peer = role == RelayRole::host ? RelayRole::controller : RelayRole::host;
    return PeerTLSOptions::parameters(PeerTLSIdentity(fixedKey(role)), std::move(protocol),
                                      [key = publicKey(peer)](const Bytes& offered) { return offered == key; });
}
Stream tcpStream(RelayRole role) {
    auto stream = TraversalByteStream::create(sessionKeys(role), {});
    stream->select(TraversalByteStream::Carrier::tcp, true);
    return stream;
}

/// Reads `total` bytes and answers with their SHA-256.
asio::awaitable<void> absorb(Stream stream, std::uint64_t total) {
    crypto::SHA256Hasher hasher;
    // Chunks are hashed whole, whatever sizes the reads return. That fits pour, which writes
    // exactly `total` bytes and then only waits, so no chunk holds bytes beyond the total. A total
    // of 0 skips the loop and answers with the digest of no data.
    for (std::uint64_t received = 0; received < total;) {
        auto reading = stream->read();
        Bytes chunk = co_await std::move(reading);
        hasher.update(chunk);
        received += chunk.size();
    }
    auto digest = hasher.finish();
    auto answering = stream->write(Bytes(digest.begin(), digest.end()));
    co_await std::move(answering);
}

/// Writes `total` varied bytes and waits for the matching digest; bytes per second.
asio::awaitable<double> pour(Stream stream, std::uint64_t total) {
    // The extra writeLength bytes let a chunk start at any offset below 1 MiB and still lie wholly
    // inside the pattern.
    const Bytes pattern = randomBytes((1 << 20) + writeLength);
    crypto::SHA256Hasher hasher;
    auto started = std::chrono::steady_clock::now();
    for (std::uint64_t offset = 0, index = 0; offset < total; offset += writeLength, ++index) {
        // The starting offset moves with each write, so successive chunks differ without
        // generating random data inside the timing: index 1 starts at 40503, index 2 at 81006, and
        // index 26 wraps from 1053078 to 4502. As 40503 is odd, it shares no factor with 2^20 and
        // the offsets repeat only after 1048576 writes.
        auto from = pattern.begin() + static_cast<std::ptrdiff_t>((index * 40503) % (1 << 20));
        // The last chunk is cut to what remains: a total of 100000 goes out as 65536 and then
        // 34464 bytes.
        Bytes chunk(from, from + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(writeLength, total - offset)));
        // Hashing has to come before the write, which moves the chunk away. Its cost falls within
        // the measured time.
        hasher.update(chunk);
        auto writing = stream->write(std::move(chunk));
        co_await std::move(writing);
    }
    Bytes answer;
    // The digest may arrive in several reads, so they are gathered until its full length is there.
    // Finishing an empty hasher serves only to learn that length.
    while (answer.size() < crypto::SHA256Hasher().finish().size()) {
        auto reading = stream->read();
        Bytes chunk = co_await std::move(reading);
        append(answer, chunk);
    }
    // The clock runs until the digest is back, so the rate covers delivery and hashing at the far
    // end, not merely handing bytes to the stream.
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
    auto digest = hasher.finish();
    if (answer != Bytes(digest.begin(), digest.end())) throw std::runtime_error("the digests differ");
    co_return double(total) / elapsed.count();
}

/// Runs `work` on the stream over a carrier run by `carrier`, then ends the
/// carrier: the sender at once, the receiver once the sender has ended it
/// (so the digest it wrote is not cut off).
template <class T>
asio::awaitable<T> over(RelayRole role, Stream stream, runtime::Task<void> carrier, std::function<void()> stop,
                        asio::awaitable<T> work) {
    // A coroutine cannot co_await inside a catch handler, so the exception is kept here, the
    // carrier is wound down below, and only then is it rethrown.
    std::exception_ptr failure;
    // An optional cannot hold void, so work without a result stores a bool in its place.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(work);
            result = true;
        } else {
            result = co_await std::move(work);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // The controller is the sender and already has the digest, so it stops the carrier now. The
    // host skips this step and waits in the join below until the peer ends the connection;
    // stopping here could drop its answer. After a failure either role stops at once, since the
    // peer might never end it.
    if (role == RelayRole::controller || failure) stop();
    auto ending = carrier.join();
    co_await std::move(ending);
    // For the host's normal path this is the first stop; in the other cases it is the second, so
    // every `stop` passed in must tolerate being called twice.
    stop();
    stream->close();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<T>) co_return std::move(*result);
}

// --- the attached peer TLS carrier ------------------------------------------------

runtime::Task<void> runCarrier(const std::shared_ptr<TraversalTCPCarrier>& carrier, const Stream& stream) {
    // The carrier reports round-trip measurements through this callback. Nothing here chooses
    // between carriers, so they are dropped.
    auto ignoreRoundTrips = [](TraversalTCPCarrier::Duration, std::int64_t) -> asio::awaitable<void> { co_return; };
    return runtime::spawn(traversalExecutor(), carrier->run(stream, ignoreRoundTrips));
}

// Runs one role's work over an authenticated peer TLS connection. The attachment exchange goes
// first, on the same connection, and only when it has finished is the carrier created and the
// stream's traffic started. An exception in the exchange leaves before any carrier exists.
template <class T>
asio::awaitable<T> overAttachedCarrier(std::shared_ptr<PeerTLSConnection> connection, RelayRole role,
                                       std::function<asio::awaitable<T>(Stream)> work) {
    // The deadline is set an hour ahead to leave room for the attachment and a long transfer.
    connection->setDeadline(runtime::ContinuousClock::now() + std::chrono::hours(1));
    if (role == RelayRole::host) {
        auto attaching = testing::attachAsHost(
            connection, {benchmarkSession, 0, publicKey(RelayRole::controller), sessionKeys(RelayRole::host)});
        co_await std::move(attaching);
    } else {
        auto attaching = testing::attachAsController(connection, sessionKeys(role), benchmarkSession, 1);
        co_await std::move(attaching);
    }
    auto stream = tcpStream(role);
    auto carrier = TraversalTCPCarrier::create(connection, 1, sessionKeys(role));
    auto running = over(
        role, stream, runCarrier(carrier, stream), [carrier] { carrier->close(); }, work(stream));
    co_return co_await std::move(running);
}

/// A listener on `port` whose stream-carrier handler absorbs `total` bytes;
/// `accepted` completes when one carrier has ended.
std::shared_ptr<PeerTLSListener> carrierListener(std::uint16_t port, std::uint64_t total,
                                                 runtime::Completion<> accepted) {
    PeerTLSListener::Configuration configuration;
    // Both bounds are the same, so the listener has this one port to use.
    configuration.ports = {port, port};
    configuration.applicationProtocol = std::string(primaryProtocol);
    configuration.allowsDirectTCP = [] { return true; };
    configuration.parameters = []() -> asio::awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return parameters(RelayRole::host, std::string(primaryProtocol));
    };
    configuration.onClose = [] {};
    // Connections on the primary protocol are closed at once; the transfer is served solely by the
    // handler given to setCarrier below.
    configuration.accept = [](std::shared_ptr<PeerTLSConnection> connection) -> asio::awaitable<void> {
        connection->close();
        co_return;
    };
    auto listener = PeerTLSListener::create(std::move(configuration));
    // The captures live in this closure and not in the coroutine's frame, so the closure has to
    // outlive each coroutine started from it: `accepted` is still used after the long wait.
    listener->setCarrier([total, accepted](std::shared_ptr<PeerTLSConnection> connection) -> asio::awaitable<void> {
        std::function<asio::awaitable<void>(Stream)> work = [total](Stream stream) { return absorb(stream, total); };
        try {
            auto serving = overAttachedCarrier(std::move(connection), RelayRole::host, work);
            co_await std::move(serving);
        } catch (const std::exception& error) {
            // A failure is printed and not passed on, so `accepted` completes below either way and
            // serveAttached returns after a failed carrier too. In loopback mode the run's own
            // failure has to come from the sending end.
            std::fprintf(stderr, "carrier: %s\n", error.what());
        }
        accepted.resume();
    });
    return listener;
}

/// `listening` completes once the server accepts connections.
asio::awaitable<void> serveAttached(std::uint16_t port, std::uint64_t total, runtime::Completion<> listening) {
    runtime::Completion<> ended;
    auto listener = carrierListener(port, total, ended);
    auto starting = listener->start();
    co_await std::move(starting);
    std::fprintf(stderr, "serving the tls carrier on port %u\n", unsigned(*listener->boundPort()));
    // Signalled after start has completed, so a client waiting on it does not dial too early.
    listening.resume();
    auto waiting = ended.wait();
    co_await std::move(waiting);
    listener->close();
}

asio::awaitable<double> sendAttached(std::string host, std::uint16_t port, std::uint64_t total) {
    // The carrier protocol is named both to the client and in its TLS parameters. It is what leads
    // the connection to the listener's setCarrier handler instead of to `accept`, which would
    // close it.
    auto client = PeerTLSClient::create(net::HostPortEndpoint{host, port}, carrierProtocol,
                                        []() -> asio::awaitable<std::shared_ptr<net::TLSParameters>> {
                                            co_return parameters(RelayRole::controller, carrierProtocol);
                                        });
    auto connecting = client->connect();
    std::shared_ptr<PeerTLSConnection> connection = co_await std::move(connecting);
    std::function<asio::awaitable<double>(Stream)> work = [total](Stream stream) { return pour(stream, total); };
    auto sending = overAttachedCarrier(std::move(connection), RelayRole::controller, work);
    double rate = co_await std::move(sending);
    // The client is kept until the rate is in hand, as the transfer runs over the connection it
    // opened.
    client->shutdown();
    co_return rate;
}

// --- the plain framed TCP carrier -----------------------------------------------

template <class T>
asio::awaitable<T> overPlainCarrier(tcp::socket socket, RelayRole role,
                                    asio::awaitable<T> (*work)(Stream, std::uint64_t), std::uint64_t total) {
    auto carrier = std::make_shared<testing::FramedTCPCarrier>(std::move(socket));
    auto stream = tcpStream(role);
    auto transmitting =
        runtime::spawn(carrier->executor(), stream->transmit(TraversalByteStream::Carrier::tcp, carrier->sender()));
    auto reading = runtime::spawn(carrier->executor(), carrier->run(stream));
    // `over` joins the reading loop, which for the host is the one that notices the sender closing
    // the connection. The transmitting loop is not joined, so the stop function cancels it
    // explicitly before closing the carrier.
    auto running = over(
        role, stream, reading,
        [carrier, transmitting] {
            transmitting.cancel();
            carrier->close();
        },
        work(stream, total));
    co_return co_await std::move(running);
}

asio::awaitable<void> servePlain(std::uint16_t port, std::uint64_t total, runtime::Completion<> listening) {
    auto executor = co_await asio::this_coro::executor;
    tcp::acceptor acceptor(executor, tcp::endpoint(asio::ip::address_v6::any(), port));
    std::fprintf(stderr, "serving the plain carrier on port %u\n", unsigned(acceptor.local_endpoint().port()));
    // Signalling before the accept is enough: a client that connects now waits in the listen
    // backlog.
    listening.resume();
    // The accepted socket is tied to a strand on the traversal executor, the executor the attached
    // carrier also runs on, and not to the pool that runs this coroutine.
    tcp::socket socket(testing::makeStrand(traversalExecutor()));
    auto accepting = acceptor.async_accept(socket, asio::use_awaitable);
    co_await std::move(accepting);
    auto serving = overPlainCarrier(std::move(socket), RelayRole::host, absorb, total);
    co_await std::move(serving);
}

asio::awaitable<double> sendPlain(std::string host, std::uint16_t port, std::uint64_t total) {
    tcp::socket socket(testing::makeStrand(traversalExecutor()));
    // make_address parses numeric addresses only and throws on a host name, so the plain carrier
    // needs an IP address in --host.
    auto connecting = socket.async_connect(tcp::endpoint(asio::ip::make_address(host), port), asio::use_awaitable);
    co_await std::move(connecting);
    auto sending = overPlainCarrier(std::move(socket), RelayRole::controller, pour, total);
    double rate = co_await std::move(sending);
    co_return rate;
}

// --- driving --------------------------------------------------------------------

// Never destroyed: a failed run must not wait at exit for a server still accepting.
asio::thread_pool& pool() {
    static auto& shared = *new asio::thread_pool(4);
    return shared;
}

// Runs an operation on the pool and blocks the calling thread until it ends, with get() rethrowing
// a failure that reaches the future. Call it from outside the pool, as main and loopback do,
// because it would otherwise hold up one of the pool's four threads.
template <class T>
T run(asio::awaitable<T> operation) {
    auto task = runtime::spawn(pool().get_executor(), std::move(operation));
    auto waiting = asio::co_spawn(pool(), task.value(), asio::use_future);
    return waiting.get();
}

/// Both ends of one carrier in this process; the sender's goodput.
double loopback(const std::string& carrier, std::uint16_t port, std::uint64_t total) {
    bool tls = carrier == "tls";
    runtime::Completion<> listening;
    // Only the chosen server coroutine is created, and it runs in the background while this thread
    // goes on to send.
    auto server = runtime::spawn(pool().get_executor(),
                                 tls ? serveAttached(port, total, listening) : servePlain(port, total, listening));
    // Without this wait the sender could dial before the port is open and be refused.
    run(listening.wait());
    double rate = run(tls ? sendAttached("127.0.0.1", port, total) : sendPlain("127.0.0.1", port, total));
    // The server is waited for as well, so one carrier's run is over before main starts the next
    // and the two do not compete.
    asio::co_spawn(pool(), server.value(), asio::use_future).get();
    return rate;
}

int usage() {
    std::fprintf(stderr,
                 "usage: traversal_tcp_carrier_benchmark serve --port P --carrier tls|plain --bytes N\n"
                 "       traversal_tcp_carrier_benchmark send --host H --port P --carrier tls|plain --bytes N\n"
                 "       traversal_tcp_carrier_benchmark loopback --bytes N\n");
    return 64;
}

}  // namespace
}  // namespace vantely

int main(int argc, char** argv) {
    using namespace vantely;
    if (argc < 2) return usage();
    std::string mode = argv[1];
    auto values = bench::options(argc, argv);
    try {
        // A missing option makes at() throw out_of_range, which the first handler below turns into
        // the usage text. A number too large for stoull ends there too, while text that is no
        // number throws invalid_argument and is reported as a failure with exit code 1.
        std::uint64_t total = std::stoull(values.at("--bytes"));
        if (mode == "loopback") {
            double plain = loopback("plain", 47011, total);
            double tls = loopback("tls", 47012, total);
            std::printf("plain TCP carrier   %8.0f MB/s\n", plain / 1e6);
            // The share is taken from the unrounded rates: 1.5e9 attached against 2e9 plain prints
            // 1500 MB/s and 75 %.
            std::printf("attached carrier    %8.0f MB/s   %.0f %% of plain\n", tls / 1e6, tls / plain * 100);
            return 0;
        }
        auto port = static_cast<std::uint16_t>(std::stoul(values.at("--port")));
        const std::string& carrier = values.at("--carrier");
        if (carrier != "tls" && carrier != "plain") return usage();
        if (mode == "serve") {
            // In this mode nothing waits on the completion; it exists because both servers take
            // one.
            runtime::Completion<> listening;
            run(carrier == "tls" ? serveAttached(port, total, listening) : servePlain(port, total, listening));
            return 0;
        }
        if (mode == "send") {
            const std::string& host = values.at("--host");
            double rate = run(carrier == "tls" ? sendAttached(host, port, total) : sendPlain(host, port, total));
            // Standard output carries just the rounded number, while messages go to standard
            // error, so a caller can read the rate directly.
            std::printf("%.0f\n", rate);
            return 0;
        }
        return usage();
    } catch (const std::out_of_range&) {
        // This handler must stay ahead of the next one: out_of_range derives from std::exception
        // and would otherwise be reported as a failed run.
        return usage();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "failed: %s\n", error.what());
        return 1;
    }
}
