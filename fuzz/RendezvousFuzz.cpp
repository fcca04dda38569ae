// Feeds hostile bytes to the service's rendezvous endpoint and to its host
// control sockets. Each input is sent as a heartbeat (data, or text when its
// first byte is odd) on a socket that registered validly, as the registration
// of a fresh control socket, and posted as a rendezvous request body (the
// answer must be 400, or 200 with a bounded reply that decodes and carries a
// 32-byte digest). No handler may fail or hang: each must end once
// the client side closes. The devices have fixed keys and the clocks a fixed
// time, so the seeds `--write-seeds FOLDER` writes pass every signature and
// freshness check. Built for libFuzzer when VANTELY_LIBFUZZER is defined;
// otherwise FuzzDriver.hpp supplies main.

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <boost/asio/io_context.hpp>

#include "AccessService/Rendezvous/RendezvousService.hpp"
#include "FuzzDriver.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyAccessProtocol/HostControlMessages.hpp"
#include "VantelyAccessProtocol/RendezvousResponse.hpp"
#include "tests/support/MemoryServiceSocket.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The rendezvous body limit; mutants are cut to this length.
constexpr std::size_t largestInput = RendezvousRequest::maximumMessageBytes;
constexpr std::int64_t fuzzNow = 1'800'000'000;

struct FuzzDevice {
    PairingDevice device;
    crypto::P256PrivateKey key;

    static FuzzDevice make(std::uint8_t seed, std::string name, PairingDevice::Kind kind) {
        auto key = crypto::P256PrivateKey::fromRaw(Bytes(32, seed));
        Bytes id(16, seed);
        return {PairingDevice{*UUID::fromBytes(id), std::move(name), kind, key.publicKey().uncompressed()}, key};
    }
    PairingSigner signer() const { return PairingSigner::local(device, key); }
};

/// One service with a paired group of a host and a controller.
struct FuzzService {
    FuzzDevice host = FuzzDevice::make(1, "Studio Mac", PairingDevice::Kind::mac);
    FuzzDevice controller = FuzzDevice::make(2, "Phone", PairingDevice::Kind::iPhone);
    UUID groupID = *UUID::fromBytes(Bytes(16, 3));
    UUID hostID = *UUID::fromBytes(Bytes(16, 4));
    AccessRoute route{AccessRoute::Paired{groupID, hostID}};
    runtime::VirtualClock virtualClock;
    std::mutex nonceMutex;
    std::set<UUID> nonces;
    asio::io_context context;
    service::RendezvousService rendezvous{directory(), relay(), clock(), {}};

    service::ServiceDirectory directory() {
        VerifiedDeviceGroup group{groupID, host.device, hostID, 1, {host.device, controller.device}, {}, Bytes(32, 5)};
        return service::ServiceDirectory{
            [group](const UUID& id) -> asio::awaitable<std::optional<VerifiedDeviceGroup>> {
                if (id != group.id) co_return std::nullopt;
                co_return group;
            },
            [](const UUID&) -> asio::awaitable<std::optional<TemporaryInvitation>> { co_return std::nullopt; },
            [this](const UUID& nonce, std::int64_t) -> asio::awaitable<bool> {
                std::lock_guard lock(nonceMutex);
                co_return nonces.insert(nonce).second;
            }};
    }
    static service::RelaySessions relay() {
        return service::RelaySessions{[](service::RelaySessionGrant) {}, [](const UUID&) {}, [](const AccessRoute&) {}};
    }
    service::ServiceClock clock() { return service::ServiceClock{virtualClock.clock(), [] { return fuzzNow; }}; }

    RendezvousRequest request(const FuzzDevice& device, RendezvousRequest::Operation operation) const {
        return RendezvousRequest{route, device.device, std::move(operation), fuzzNow, UUID::random(), std::nullopt,
                                 std::nullopt};
    }

    /// Runs `work` on the service's loop until it and everything it started end.
    void run(asio::awaitable<void> work) {
        auto task = runtime::spawn(context.get_executor(), std::move(work));
        context.restart();
        context.run();
        if (!task.isFinished()) fuzz::broken("a handler did not end after its socket closed");
        // The work's own failure (a reply that does not decode) stops the run.
        asio::co_spawn(context, task.value(), [](std::exception_ptr failure) {
            if (failure) std::rethrow_exception(failure);
        });
        context.restart();
        context.run();
    }
};

FuzzService& fuzzService() {
    static FuzzService service;
    return service;
}

std::string_view fuzzText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

asio::awaitable<void> fuzzPost(FuzzService& fuzz, Bytes body) {
    service::ServiceRequest request;
    request.target = "/v3/rendezvous";
    request.headers.emplace_back("x-vantely-carriage", "1");
    request.body = std::move(body);
    auto route = fuzz.rendezvous.rendezvousRoute();
    auto handling = route.handle(std::move(request));
    service::ServiceResponse response = co_await std::move(handling);
    if (response.status == 400) co_return;
    fuzz::require(response.status == 200, "a rendezvous answer is 200 or 400");
    fuzz::require(response.body.size() <= RendezvousResponse::maximumMessageBytes, "a rendezvous reply is bounded");
    auto reply = coding::decodeJSON<RendezvousResponse>(fuzzText(response.body), RendezvousResponse::maximumMessageBytes);
    fuzz::require(reply.requestDigest.size() == 32, "a rendezvous reply carries the request's digest");
}

asio::awaitable<void> fuzzControl(FuzzService& fuzz, Bytes input, bool registerFirst) {
    auto [server, client] = testing::MemoryServiceSocket::pair();
    auto control = fuzz.rendezvous.controlRoute();
    auto executor = co_await asio::this_coro::executor;
    auto serving = control.handle(server, static_cast<std::uint32_t>(fuzz.route.shardIndex()));
    auto handler = runtime::spawn(executor, std::move(serving));
    service::SocketEvent first = co_await client->receive(1 << 20);
    const auto& challengeMessage = std::get<service::SocketMessage>(first);
    bool text = !input.empty() && (input[0] & 1) != 0;
    if (registerFirst) {
        auto challenge = coding::decodeJSON<RelayChallenge>(fuzzText(challengeMessage.data), 4096);
        auto open = fuzz.request(fuzz.host, RendezvousRequest::Open{*UUID::fromBytes(Bytes(16, 6))});
        auto signing = signHostControlRegistration(fuzz.host.signer(), open, challenge, fuzzNow);
        Bytes registration = co_await std::move(signing);
        service::SocketMessage registering{true, std::move(registration)};
        co_await client->send(std::move(registering));
    }
    service::SocketMessage message{!(registerFirst && text), std::move(input)};
    try {
        co_await client->send(std::move(message));
    } catch (const std::system_error&) {
        // The service already closed the socket.
    }
    client->close(websocket_close::normal);
    co_await handler.join();
}

asio::awaitable<void> fuzzOne(FuzzService& fuzz, Bytes input) {
    // The heartbeat first: the other two record a valid input's nonce.
    auto beating = fuzzControl(fuzz, input, true);
    co_await std::move(beating);
    auto registering = fuzzControl(fuzz, input, false);
    co_await std::move(registering);
    auto posting = fuzzPost(fuzz, std::move(input));
    co_await std::move(posting);
}

asio::awaitable<void> fuzzSign(PairingSigner signer, RendezvousRequest request,
                               SignedPairing<RendezvousRequest>* signedRequest) {
    auto signing = signer.sign(std::move(request));
    *signedRequest = co_await std::move(signing);
}

/// Writes one seed per message kind the service reads, valid at the fixed time.
/// Only the standalone driver's main has the option that calls it.
[[maybe_unused]] int writeSeeds(const std::filesystem::path& folder) {
    auto& fuzz = fuzzService();
    auto write = [&](const char* name, const Bytes& bytes) {
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    };
    auto sign = [&](const FuzzDevice& device, RendezvousRequest request) {
        SignedPairing<RendezvousRequest> signedRequest;
        fuzz.run(fuzzSign(device.signer(), std::move(request), &signedRequest));
        return PairingCrypto::canonicalJSON(signedRequest);
    };
    UUID lease = *UUID::fromBytes(Bytes(16, 6));
    write("resolve.json", sign(fuzz.controller, fuzz.request(fuzz.controller, RendezvousRequest::Resolve{})));
    write("connect.json", sign(fuzz.controller, fuzz.request(fuzz.controller, RendezvousRequest::Connect{UUID::random()})));
    write("cancel.json", sign(fuzz.host, fuzz.request(fuzz.host, RendezvousRequest::Cancel{UUID::random()})));
    write("withdraw.json", sign(fuzz.host, fuzz.request(fuzz.host, RendezvousRequest::Withdraw{lease})));
    auto heartbeat = fuzz.request(fuzz.host, RendezvousRequest::Heartbeat{lease, 1, {{"198.20.0.10", 50000}}});
    heartbeat.carrierVersion = 1;
    write("heartbeat.json", sign(fuzz.host, heartbeat));
    write("ping.txt", bytesOf(host_control::pingText));
    return 0;
}

}  // namespace
}  // namespace vantely

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& fuzz = vantely::fuzzService();
    fuzz.run(vantely::fuzzOne(fuzz, vantely::Bytes(data, data + size)));
    return 0;
}

#ifndef VANTELY_LIBFUZZER

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-seeds") == 0) return vantely::writeSeeds(argv[2]);
    return vantely::fuzz::runStandalone(argc, argv, vantely::largestInput, "answered without a crash");
}

#endif
