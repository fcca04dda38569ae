// The measuring ends of bench/relay-service.sh.
//
//   relay_service_clients relay --mode goodput|roundtrip|exact --cert PEM
//       --key PEM --ca PEM [--bytes N] [--threads N]
//     hosts the service's relay in this process (its real server, TLS with
//     the given certificate, on the service's default number of loop threads
//     unless --threads says), grants one session
//     between two new devices and joins both sides, each on its own TLS
//     connection, thread and loop, as two machines would. Then prints one
//     measurement: the goodput of N bytes in 64 KiB chunks host to controller
//     (bytes/s), the median round trip of a 1 KiB chunk echoed by the
//     controller (microseconds), or "sent HEX" and "received HEX", the SHA-256
//     both ends computed of one transfer of N bytes.
//   relay_service_clients tls --connect PORT --listen PORT --cert PEM --key PEM
//       --mode goodput|roundtrip [--bytes N]
//     the same measurements over plain TLS streams: a sink (or echo) listens on
//     --listen, and the source connects to --connect, where socat relays TLS
//     to TLS into the sink.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "CommandLine.hpp"
#include "HostedRelay.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "RelaySide.hpp"
#include "VantelyAccessProtocol/RelayFrameLayout.hpp"

namespace vantely::bench {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t chunkBytes = relay_frame::maximumPayloadBytes;
constexpr std::size_t roundTripBytes = 1024;
constexpr int roundTrips = 2000;
using relay_frame::windowChunks;

Bytes patternedChunk(std::size_t size, std::uint64_t index) {
    Bytes chunk(size);
    for (std::size_t at = 0; at < size; ++at) chunk[at] = static_cast<std::uint8_t>((index * 131 + at * 7) >> 3);
    return chunk;
}

/// The chunks a source sends: for a measurement, a few made ahead and sent in
/// turn, so making them costs neither side's sender anything; for the
/// byte-exact transfer, each one patterned by its index.
class ChunkSource {
public:
    explicit ChunkSource(bool everyChunkDistinct) : distinct_(everyChunkDistinct) {
        if (!distinct_)
            for (std::uint64_t index = 0; index < windowChunks; ++index)
                made_.push_back(patternedChunk(chunkBytes, index));
    }
    /// Chunk `index` of a transfer; `size` is at most 64 KiB.
    ByteView chunk(std::uint64_t index, std::size_t size) {
        if (distinct_) {
            current_ = patternedChunk(size, index);
            return current_;
        }
        return ByteView(made_[index % made_.size()]).first(size);
    }

private:
    bool distinct_;
    std::vector<Bytes> made_;
    Bytes current_;
};

std::string hexOf(const crypto::Digest& digest) { return hexEncode(ByteView(digest.data(), digest.size())); }

/// Sends `bytes` host to controller with a window of chunks; returns bytes/s.
/// With `printDigests`, every chunk differs and both ends print their SHA-256.
double relayGoodput(RelaySide& host, RelaySide& controller, std::uint64_t bytes, bool printDigests) {
    crypto::SHA256Hasher sentDigest, receivedDigest;
    std::thread receiver([&] {
        std::uint64_t received = 0;
        while (received < bytes) {
            ByteView chunk = controller.receiveChunk();
            if (printDigests) receivedDigest.update(chunk);
            received += chunk.size();
        }
    });
    ChunkSource source(printDigests);
    const auto started = Clock::now();
    std::size_t outstanding = 0;
    std::uint64_t index = 0;
    for (std::uint64_t sent = 0; sent < bytes; ++index) {
        if (outstanding == windowChunks) {
            host.receiveAcknowledgement();
            --outstanding;
        }
        ByteView chunk = source.chunk(index, static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, bytes - sent)));
        if (printDigests) sentDigest.update(chunk);
        host.sendChunk(chunk);
        sent += chunk.size();
        ++outstanding;
    }
    for (; outstanding > 0; --outstanding) host.receiveAcknowledgement();
    receiver.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (printDigests)
        std::printf("sent %s\nreceived %s\n", hexOf(sentDigest.finish()).c_str(), hexOf(receivedDigest.finish()).c_str());
    return static_cast<double>(bytes) / seconds;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

/// Median microseconds for a 1 KiB chunk to go to the controller and back.
double relayRoundTrip(RelaySide& host, RelaySide& controller) {
    std::thread echo([&] {
        for (int trip = 0; trip < roundTrips; ++trip) {
            ByteView view = controller.receiveChunk();
            Bytes chunk(view.begin(), view.end());
            controller.sendChunk(chunk);
            controller.receiveAcknowledgement();
        }
    });
    std::vector<double> trips;
    const Bytes chunk = patternedChunk(roundTripBytes, 1);
    for (int trip = 0; trip < roundTrips; ++trip) {
        const auto started = Clock::now();
        host.sendChunk(chunk);
        host.receiveAcknowledgement();
        ByteView back = host.receiveChunk();
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (!std::ranges::equal(back, chunk)) throw std::runtime_error("the echo differs");
    }
    echo.join();
    return median(std::move(trips));
}

/// One measurement through a relay hosted here, on a session granted for it.
int runRelay(const std::map<std::string, std::string>& options) {
    const std::string mode = options.at("--mode");
    const std::uint64_t bytes = byteCount(options, 1ull << 30);
    const std::string& authority = options.at("--ca");
    HostedRelay relay(HostedRelay::Certificate{options.at("--cert"), options.at("--key")},
                      HostedRelay::loopThreadsOption(options));
    const BenchSession session;
    relay.grant(session);
    RelaySide host(relay.port(), session.relayShard, authority);
    host.join(session, RelayRole::host);
    RelaySide controller(relay.port(), session.relayShard, authority);
    controller.join(session, RelayRole::controller);
    if (mode == "goodput")
        std::printf("%.0f\n", relayGoodput(host, controller, bytes, false));
    else if (mode == "roundtrip")
        std::printf("%.1f\n", relayRoundTrip(host, controller));
    else if (mode == "exact")
        relayGoodput(host, controller, bytes, true);
    else
        throw std::runtime_error("unknown mode " + mode);
    host.close();
    controller.close();
    return 0;
}

/// The socat baseline: a TLS sink or echo on `listen`, a TLS source through `connect`.
int runTLS(const std::map<std::string, std::string>& options) {
    const std::string mode = options.at("--mode");
    const std::uint64_t bytes = byteCount(options, 1ull << 30);
    ssl::context serverTLS(ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(serverTLS.native_handle(), TLS1_3_VERSION);
    serverTLS.use_certificate_chain_file(options.at("--cert"));
    serverTLS.use_private_key_file(options.at("--key"), ssl::context::pem);
    asio::io_context serverIO;
    tcp::acceptor acceptor(serverIO, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                   static_cast<unsigned short>(std::stoi(options.at("--listen")))));
    std::thread sink([&] {
        ssl::stream<tcp::socket> stream(serverIO, serverTLS);
        acceptor.accept(stream.next_layer());
        stream.next_layer().set_option(tcp::no_delay(true));
        stream.handshake(ssl::stream_base::server);
        Bytes buffer(mode == "roundtrip" ? roundTripBytes : chunkBytes);
        if (mode == "roundtrip") {
            for (int trip = 0; trip < roundTrips; ++trip) {
                asio::read(stream, asio::buffer(buffer));
                asio::write(stream, asio::buffer(buffer));
            }
        } else {
            for (std::uint64_t received = 0; received < bytes;)
                received += stream.read_some(asio::buffer(buffer));
        }
    });

    asio::io_context clientIO;
    ssl::context tls(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
    tls.set_verify_mode(ssl::verify_none);  // socat's own test certificate
    ssl::stream<tcp::socket> source(clientIO, tls);
    source.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                              static_cast<unsigned short>(std::stoi(options.at("--connect")))));
    source.next_layer().set_option(tcp::no_delay(true));
    source.handshake(ssl::stream_base::client);
    if (mode == "roundtrip") {
        std::vector<double> trips;
        const Bytes chunk = patternedChunk(roundTripBytes, 1);
        Bytes back(roundTripBytes);
        for (int trip = 0; trip < roundTrips; ++trip) {
            const auto started = Clock::now();
            asio::write(source, asio::buffer(chunk));
            asio::read(source, asio::buffer(back));
            trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        }
        std::printf("%.1f\n", median(std::move(trips)));
    } else {
        ChunkSource chunks(false);
        const auto started = Clock::now();
        for (std::uint64_t sent = 0, index = 0; sent < bytes; ++index) {
            ByteView chunk = chunks.chunk(index, static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, bytes - sent)));
            asio::write(source, asio::buffer(chunk.data(), chunk.size()));
            sent += chunk.size();
        }
        sink.join();
        std::printf("%.0f\n", static_cast<double>(bytes) / std::chrono::duration<double>(Clock::now() - started).count());
        return 0;
    }
    sink.join();
    return 0;
}

}  // namespace
}  // namespace vantely::bench

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s relay|tls --option value ...\n", argv[0]);
        return 2;
    }
    try {
        const std::string command = argv[1];
        auto options = vantely::bench::options(argc, argv);
        if (command == "relay") return vantely::bench::runRelay(options);
        if (command == "tls") return vantely::bench::runTLS(options);
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
