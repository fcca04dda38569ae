// The measuring ends of bench/peer-tls.sh, one process per network namespace:
//   serve --port P
//       accepts benchmark connections on P; each sends an 8-byte big-endian
//       count, then that many bytes, and gets one byte back once all arrived
//   send --host H --port P --bytes N
//       sends N bytes to a server and prints the goodput in bytes per second
//   dials --host H --port P --seconds S --peer-key HEX --alpn A
//       dials the server again and again with a peer TLS client for S seconds
//       and prints the completed dials per second
// Both ends use fixed keys, so each can pin the other without an exchange.
// Awaited operations are bound to named locals first (g++ 12 mishandles
// temporaries inside co_await expressions).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Benchmark/BenchmarkFrame.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSClient.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSIdentity.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSListener.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "tests/Platform/Crypto/Hex.hpp"
#include "bench/CommandLine.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;
using Clock = std::chrono::steady_clock;

// Used by both serve and send, so their two ends name the same protocol; dials takes its own from
// --alpn instead.
constexpr std::string_view benchmarkProtocol = BenchmarkFrame::applicationProtocol;
// The size of each write in send and the upper limit of each read in absorb.
constexpr std::size_t chunkLength = 65536;

// Repeats one byte 32 times, the length of a P-256 private scalar. The result must lie between 1
// and the curve order less one, so 0x11 and 0x22 fit but a fill of 0 would not.
crypto::P256PrivateKey fixedKey(std::uint8_t fill) { return crypto::P256PrivateKey::fromRaw(Bytes(32, fill)); }
// Built on the first call and kept for the life of the process. Separate processes reach the same
// key because it depends on the fill byte alone.
const crypto::P256PrivateKey& serverKey() {
    static const auto key = fixedKey(0x11);
    return key;
}
const crypto::P256PrivateKey& clientKey() {
    static const auto key = fixedKey(0x22);
    return key;
}

// The returned predicate owns its copy of the key, so it can outlive the caller's. It compares
// whole byte strings, so the key must be in the same encoding as the one offered; serve and send
// pass the uncompressed form.
PeerTLSOptions::PeerKeyPredicate pinnedTo(Bytes key) {
    return [key = std::move(key)](const Bytes& offered) { return offered == key; };
}

// Fills from the last byte backwards, taking the low eight bits each time: 65536 becomes 00 00 00
// 00 00 01 00 00.
Bytes bigEndian(std::uint64_t value) {
    Bytes bytes(8);
    for (int index = 7; index >= 0; --index, value >>= 8) bytes[index] = static_cast<std::uint8_t>(value);
    return bytes;
}

// Undoes bigEndian by shifting the value up eight bits before adding each byte. More than eight
// bytes would push the first ones out; absorb passes exactly eight.
std::uint64_t fromBigEndian(const Bytes& bytes) {
    std::uint64_t value = 0;
    for (std::uint8_t byte : bytes) value = value << 8 | byte;
    return value;
}

// Handles one accepted connection: reads the announced count, discards that many bytes and
// acknowledges them. The shared pointer is held by value, so the connection lives as long as the
// coroutine.
asio::awaitable<void> absorb(std::shared_ptr<PeerTLSConnection> connection) {
    connection->setDeadline(HostAccessClock::live().read().instant + std::chrono::hours(1));
    GatewayByteStream stream = connection->gatewayStream();
    auto receiving = stream.receiveExactly(8);
    Bytes header = co_await std::move(receiving);
    std::uint64_t remaining = fromBigEndian(header);
    while (remaining > 0) {
        // Never asks for more than is still owed, which keeps the subtraction below from wrapping
        // past zero. With 100000 bytes left the first request is for 65536; if that is filled, the
        // next is for 34464.
        auto reading = connection->read(std::min<std::uint64_t>(remaining, chunkLength));
        std::optional<Bytes> chunk = co_await std::move(reading);
        if (!chunk) throw std::runtime_error("the sender stopped early");
        remaining -= chunk->size();
    }
    // Sent only after the full count has arrived, as the sender stops its clock on this byte. A
    // count of zero skips the loop and is acknowledged at once.
    Bytes acknowledgement{1};
    auto acknowledging = connection->write(std::move(acknowledgement), GatewayWritePermit::unrestricted());
    co_await std::move(acknowledging);
    connection->close();
}

asio::awaitable<void> serve(std::uint16_t port) {
    auto identity = std::make_shared<PeerTLSIdentity>(serverKey());
    PeerTLSListener::Configuration configuration;
    // The range starts and ends at the same port, so the listener has just the one the client was
    // told.
    configuration.ports = {port, port};
    configuration.applicationProtocol = std::string(benchmarkProtocol);
    configuration.allowsDirectTCP = [] { return true; };
    // Makes new parameters on each call from the shared identity, which the capture keeps alive.
    // They pin the fixed client key, the one send and dials both present.
    configuration.parameters = [identity]() -> asio::awaitable<std::shared_ptr<net::TLSParameters>> {
        co_return PeerTLSOptions::parameters(*identity, std::string(benchmarkProtocol),
                                             pinnedTo(clientKey().publicKey().uncompressed()));
    };
    configuration.onClose = [] {};
    configuration.accept = absorb;
    auto listener = PeerTLSListener::create(std::move(configuration));
    auto starting = listener->start();
    co_await std::move(starting);
    std::fprintf(stderr, "serving on port %u\n", unsigned(port));
    // Nothing is due when this timer fires. Waiting on it again and again keeps the coroutine from
    // returning, and with it the local listener pointer alive, until the process is stopped.
    asio::steady_timer idle(co_await asio::this_coro::executor);
    for (;;) {
        idle.expires_after(std::chrono::hours(1));
        auto waiting = idle.async_wait(asio::use_awaitable);
        co_await std::move(waiting);
    }
}

// Shared by send and dials. The callback hands out the same parameters object each time it is
// asked, and its capture keeps that object alive.
std::shared_ptr<PeerTLSClient> client(const std::string& host, std::uint16_t port, std::string protocol,
                                      std::shared_ptr<net::TLSParameters> parameters) {
    return PeerTLSClient::create(
        net::HostPortEndpoint{host, port}, std::move(protocol),
        [parameters]() -> asio::awaitable<std::shared_ptr<net::TLSParameters>> { co_return parameters; });
}

asio::awaitable<double> send(std::string host, std::uint16_t port, std::uint64_t total) {
    PeerTLSIdentity identity(clientKey());
    auto parameters = PeerTLSOptions::parameters(identity, std::string(benchmarkProtocol),
                                                 pinnedTo(serverKey().publicKey().uncompressed()));
    auto sender = client(host, port, std::string(benchmarkProtocol), parameters);
    auto connecting = sender->connect();
    std::shared_ptr<PeerTLSConnection> connection = co_await std::move(connecting);
    // Connecting is already finished here, so the goodput covers the count, the data and the
    // acknowledgement, but not the handshake.
    auto started = Clock::now();
    auto announcing = connection->write(bigEndian(total), GatewayWritePermit::unrestricted());
    co_await std::move(announcing);
    const Bytes chunk(chunkLength, 0x5a);
    for (std::uint64_t sent = 0; sent < total; sent += chunk.size()) {
        auto writing = connection->write(chunk, GatewayWritePermit::unrestricted());
        co_await std::move(writing);
    }
    // Finished writes alone would not show that the data had arrived; this byte does. Its value is
    // not looked at, only that it came before the stream ended.
    auto reading = connection->read(1);
    std::optional<Bytes> acknowledgement = co_await std::move(reading);
    if (!acknowledgement) throw std::runtime_error("the server ended without acknowledging");
    std::chrono::duration<double> elapsed = Clock::now() - started;
    sender->shutdown();
    co_return double(total) / elapsed.count();
}

// Dials one after another, each with a new client but the same parameters, so the rate is that of
// a single dialler. An exception from a dial ends the measurement without a figure.
asio::awaitable<double> dials(std::string host, std::uint16_t port, double seconds, Bytes peerKey,
                              std::string protocol) {
    PeerTLSIdentity identity(clientKey());
    auto parameters = PeerTLSOptions::parameters(identity, protocol, pinnedTo(std::move(peerKey)));
    auto started = Clock::now();
    std::uint64_t completed = 0;
    std::chrono::duration<double> elapsed{};
    // The clock is read before each dial, so one begun in time may finish late, and the rate
    // divides by the real time: 500 dials ending at 5.02 s of a 5 s run give 99.6 per second.
    while ((elapsed = Clock::now() - started).count() < seconds) {
        auto dialler = client(host, port, protocol, parameters);
        auto connecting = dialler->connect();
        co_await std::move(connecting);
        dialler->shutdown();
        ++completed;
    }
    co_return double(completed) / elapsed.count();
}

// Bridges the blocking main thread to the coroutines: starts the operation on the traversal
// executor, waits for it and returns its result or rethrows its exception. Since it blocks, it
// must not be called from a thread the operation needs.
template <class T>
T run(asio::awaitable<T> operation) {
    return asio::co_spawn(traversalExecutor(), std::move(operation), asio::use_future).get();
}

int usage() {
    std::fprintf(stderr,
                 "usage: peer_tls_benchmark serve --port P\n"
                 "       peer_tls_benchmark send --host H --port P --bytes N\n"
                 "       peer_tls_benchmark dials --host H --port P --seconds S --peer-key HEX --alpn A\n");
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
        // Read before the mode is looked at, because all three modes need it. A missing option
        // makes at() throw std::out_of_range, which ends in the usage text; text that is no number
        // throws std::invalid_argument and is reported as a failure with status 1.
        auto port = static_cast<std::uint16_t>(std::stoul(values.at("--port")));
        if (mode == "serve") {
            run(serve(port));
        } else if (mode == "send") {
            std::printf("%.0f\n", run(send(values.at("--host"), port, std::stoull(values.at("--bytes")))));
        } else if (mode == "dials") {
            std::printf("%.1f\n", run(dials(values.at("--host"), port, std::stod(values.at("--seconds")),
                                            testing::fromHex(values.at("--peer-key")), values.at("--alpn"))));
        } else {
            return usage();
        }
    } catch (const std::out_of_range&) {
        // This handler has to stand before the one for std::exception, its base class, which would
        // otherwise take missing options too.
        return usage();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "peer_tls_benchmark %s: %s\n", mode.c_str(), failure.what());
        return 1;
    }
    return 0;
}
