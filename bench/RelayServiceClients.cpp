// The measuring ends of bench/relay-service.sh.
//
//   relay_service_clients relay --url wss://HOST:PORT/v3/relay/N --grant FILE
//       [--bytes N] [--rounds R] [--server-name NAME]
//     joins both sides of a granted relay session once (host and controller,
//     each on its own TLS connection) and prints, in R rounds each, the
//     goodput of 64 KiB chunks host to controller ("goodput BYTES_PER_S") and
//     the median round trip of a 1 KiB chunk echoed by the controller
//     ("roundtrip MICROSECONDS"), then the SHA-256 both ends computed of one
//     transfer of N bytes ("sent HEX", "received HEX"). A session ends when
//     a side leaves, so one grant serves one run.
//   relay_service_clients tls --connect PORT --listen PORT --cert PEM --key PEM
//       --mode goodput|roundtrip [--bytes N]
//     the same measurements over plain TLS streams: a sink (or echo) listens on
//     --listen, and the source connects to --connect, where socat relays TLS
//     to TLS into the sink.
//
//   relay_service_clients grant --out FILE
//     writes a fresh grant file: a session on a paired route between two new
//     devices, with their keys and tickets.
//
// The grant file is what the rendezvous hands the two sides, and what a
// service needs to grant the session (all but the private keys), as JSON:
// {"sessionID", "route" (an AccessRoute), "relayShard", "carrierVersion"
// (optional), "host" and "controller": {"device" (a PairingDevice),
// "privateKey" (base64 of the raw P-256 key), "ticket" (base64)}}. TLS trusts
// the system's CA paths, so SSL_CERT_FILE names a test authority.

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "CommandLine.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Crypto/SHA256Hasher.hpp"
#include "VantelyAccessProtocol/PairingCrypto.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"

namespace vantely::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

constexpr std::size_t chunkBytes = 65536;
constexpr std::size_t roundTripBytes = 1024;
constexpr int roundTrips = 2000;
constexpr std::size_t windowChunks = 16;
constexpr std::size_t tagBytes = 32;

struct BenchSide {
    PairingDevice device;
    Bytes privateKey;
    Bytes ticket;
};

struct BenchGrant {
    UUID sessionID;
    std::int64_t relayShard = 0;
    std::optional<std::int64_t> carrierVersion;
    BenchSide host;
    BenchSide controller;
};

Bytes base64Field(const coding::JSON& json, const char* key) {
    auto bytes = base64Decode(json.at(key).get<std::string>());
    if (!bytes) throw std::runtime_error(std::string("not base64: ") + key);
    return *bytes;
}

BenchGrant readGrant(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto json = coding::parseBounded(text, 65536);
    auto side = [&](const char* key) {
        const auto& entry = json.at(key);
        return BenchSide{coding::decode<PairingDevice>(entry.at("device")), base64Field(entry, "privateKey"),
                         base64Field(entry, "ticket")};
    };
    BenchGrant grant{coding::decode<UUID>(json.at("sessionID")), json.at("relayShard").get<std::int64_t>(), {},
                     side("host"), side("controller")};
    if (json.contains("carrierVersion")) grant.carrierVersion = json.at("carrierVersion").get<std::int64_t>();
    return grant;
}

struct RelayURL {
    std::string host;
    std::string port = "443";
    std::string path;
};

RelayURL parseURL(const std::string& url) {
    const std::string scheme = "wss://";
    if (url.rfind(scheme, 0) != 0) throw std::runtime_error("the relay URL must be wss://");
    auto rest = url.substr(scheme.size());
    auto slash = rest.find('/');
    RelayURL parsed;
    parsed.path = slash == std::string::npos ? "/" : rest.substr(slash);
    auto authority = rest.substr(0, slash);
    auto colon = authority.rfind(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) parsed.port = authority.substr(colon + 1);
    return parsed;
}

ssl::context clientTLS() {
    ssl::context tls(ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(tls.native_handle(), TLS1_3_VERSION);
    tls.set_default_verify_paths();
    tls.set_verify_mode(ssl::verify_peer);
    return tls;
}

/// One side's relay socket, blocking.
class RelaySide {
public:
    RelaySide(const RelayURL& url, const std::string& serverName) : tls_(clientTLS()), socket_(io_, tls_) {
        tcp::resolver resolver(io_);
        beast::get_lowest_layer(socket_).connect(resolver.resolve(url.host, url.port));
        beast::get_lowest_layer(socket_).socket().set_option(tcp::no_delay(true));
        SSL_set_tlsext_host_name(socket_.next_layer().native_handle(), serverName.c_str());
        socket_.next_layer().set_verify_callback(ssl::host_name_verification(serverName));
        socket_.next_layer().handshake(ssl::stream_base::client);
        socket_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
            request.set(beast::http::field::sec_websocket_protocol, "vantely-relay-v3");
        }));
        socket_.read_message_max(131072);
        socket_.binary(true);
        socket_.handshake(serverName, url.path);
    }

    void join(const BenchGrant& grant, RelayRole role) {
        const BenchSide& side = role == RelayRole::host ? grant.host : grant.controller;
        RelayAllocation allocation;
        allocation.sessionID = grant.sessionID;
        allocation.role = role;
        allocation.ticket = side.ticket;
        allocation.relayShard = grant.relayShard;
        allocation.carrierVersion = grant.carrierVersion;
        Bytes challengeMessage = read();
        auto challenge = RelayChallenge::read(textOf(challengeMessage), RelayChallenge::relaySocketVersion);
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        RelayJoin join = RelayJoin::answering(allocation, challenge, now, false);
        auto key = crypto::P256PrivateKey::fromRaw(side.privateKey);
        Bytes signature = key.sign(PairingCrypto::transcript(join, side.device.id)).der();
        SignedPairing<RelayJoin> signedJoin{std::move(join), side.device.id, std::move(signature)};
        write(bytesOf(coding::canonicalJSON(signedJoin)));
        Bytes readyMessage = read();
        RelayReady::read(textOf(readyMessage), allocation, false);
    }

    void sendChunk(ByteView payload) {
        frame_.assign(1, 0x00);
        append(frame_, payload);
        write(frame_);
    }
    /// A delivered data frame's payload; acknowledges it at once.
    Bytes receiveChunk() {
        Bytes frame = read();
        if (frame.size() < 2 + tagBytes || frame[0] != 0x00) throw std::runtime_error("not a data frame");
        Bytes acknowledgement{0x01};
        acknowledgement.insert(acknowledgement.end(), frame.end() - tagBytes, frame.end());
        write(acknowledgement);
        return Bytes(frame.begin() + 1, frame.end() - tagBytes);
    }
    void receiveAcknowledgement() {
        Bytes frame = read();
        if (frame.size() != 1 + tagBytes || frame[0] != 0x01) throw std::runtime_error("not an acknowledgement");
    }
    void close() { socket_.close(websocket::close_code::normal); }

private:
    Bytes read() {
        beast::flat_buffer buffer;
        socket_.read(buffer);
        auto data = buffer.cdata();
        auto* begin = static_cast<const std::uint8_t*>(data.data());
        return Bytes(begin, begin + data.size());
    }
    void write(ByteView bytes) { socket_.write(asio::buffer(bytes.data(), bytes.size())); }

    asio::io_context io_;
    ssl::context tls_;
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> socket_;
    Bytes frame_;
};

Bytes patternedChunk(std::size_t size, std::uint64_t index) {
    Bytes chunk(size);
    for (std::size_t at = 0; at < size; ++at) chunk[at] = static_cast<std::uint8_t>((index * 131 + at * 7) >> 3);
    return chunk;
}

std::string hexOf(const crypto::Digest& digest) { return hexEncode(ByteView(digest.data(), digest.size())); }

/// Sends `bytes` host to controller with a window of chunks; returns bytes/s.
double relayGoodput(RelaySide& host, RelaySide& controller, std::uint64_t bytes, bool printDigests) {
    crypto::SHA256Hasher sentDigest, receivedDigest;
    std::thread receiver([&] {
        std::uint64_t received = 0;
        while (received < bytes) {
            Bytes chunk = controller.receiveChunk();
            if (printDigests) receivedDigest.update(chunk);
            received += chunk.size();
        }
    });
    const auto started = Clock::now();
    std::size_t outstanding = 0;
    std::uint64_t index = 0;
    for (std::uint64_t sent = 0; sent < bytes; ++index) {
        if (outstanding == windowChunks) {
            host.receiveAcknowledgement();
            --outstanding;
        }
        Bytes chunk = patternedChunk(static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, bytes - sent)), index);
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
            Bytes chunk = controller.receiveChunk();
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
        Bytes back = host.receiveChunk();
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - started).count());
        if (back != chunk) throw std::runtime_error("the echo differs");
    }
    echo.join();
    return median(std::move(trips));
}

/// Every relay measurement on one session, joined once: `rounds` goodput
/// runs and round-trip medians, then the byte-exact transfer.
int runRelay(const std::map<std::string, std::string>& options) {
    const RelayURL url = parseURL(options.at("--url"));
    const std::string serverName = options.contains("--server-name") ? options.at("--server-name") : url.host;
    const BenchGrant grant = readGrant(options.at("--grant"));
    const std::uint64_t bytes = options.contains("--bytes") ? std::stoull(options.at("--bytes")) : (1ull << 30);
    const int rounds = options.contains("--rounds") ? std::stoi(options.at("--rounds")) : 3;
    RelaySide host(url, serverName);
    host.join(grant, RelayRole::host);
    RelaySide controller(url, serverName);
    controller.join(grant, RelayRole::controller);
    for (int round = 0; round < rounds; ++round)
        std::printf("goodput %.0f\n", relayGoodput(host, controller, bytes, false));
    for (int round = 0; round < rounds; ++round) std::printf("roundtrip %.1f\n", relayRoundTrip(host, controller));
    relayGoodput(host, controller, bytes, true);
    host.close();
    controller.close();
    return 0;
}

/// A session between two new devices, written as a grant file.
int writeGrant(const std::map<std::string, std::string>& options) {
    const AccessRoute route{AccessRoute::Paired{UUID::random(), UUID::random()}};
    auto side = [](const PairingDevice& device, const crypto::P256PrivateKey& key) {
        return coding::JSON{{"device", coding::encode(device)},
                            {"privateKey", base64Encode(key.rawRepresentation())},
                            {"ticket", base64Encode(randomBytes(RelayAllocation::ticketSize))}};
    };
    const auto hostKey = crypto::P256PrivateKey::generate();
    const auto controllerKey = crypto::P256PrivateKey::generate();
    const PairingDevice host{route.hostID(), "Bench host", PairingDevice::Kind::mac, hostKey.publicKey().uncompressed()};
    const PairingDevice controller{UUID::random(), "Bench controller", PairingDevice::Kind::mac,
                                   controllerKey.publicKey().uncompressed()};
    coding::JSON grant{{"sessionID", coding::encode(UUID::random())},
                       {"route", coding::encode(route)},
                       {"relayShard", route.shardIndex() * 4},
                       {"carrierVersion", 1},
                       {"host", side(host, hostKey)},
                       {"controller", side(controller, controllerKey)}};
    std::ofstream(options.at("--out")) << grant.dump();
    return 0;
}

/// The socat baseline: a TLS sink or echo on `listen`, a TLS source through `connect`.
int runTLS(const std::map<std::string, std::string>& options) {
    const std::string mode = options.at("--mode");
    const std::uint64_t bytes = options.contains("--bytes") ? std::stoull(options.at("--bytes")) : (1ull << 30);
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
        const auto started = Clock::now();
        for (std::uint64_t sent = 0, index = 0; sent < bytes; ++index) {
            Bytes chunk = patternedChunk(static_cast<std::size_t>(std::min<std::uint64_t>(chunkBytes, bytes - sent)), index);
            asio::write(source, asio::buffer(chunk));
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
        std::fprintf(stderr, "usage: %s relay|tls|grant --option value ...\n", argv[0]);
        return 2;
    }
    try {
        const std::string command = argv[1];
        auto options = vantely::bench::options(argc, argv);
        if (command == "relay") return vantely::bench::runRelay(options);
        if (command == "tls") return vantely::bench::runTLS(options);
        if (command == "grant") return vantely::bench::writeGrant(options);
        std::fprintf(stderr, "unknown command %s\n", command.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
    return 1;
}
