/*
 * Simulates address translation and STUN in memory, so that sockets behind different NATs can
 * exchange datagrams without a network. The fabric's public methods forward to one World, which
 * the sockets' callbacks share. A send finds or makes the sender's public port, records the
 * destination as one that may answer, then either builds a STUN answer or looks for an open
 * mapping at the destination NAT, and logs the outcome. One mutex guards the NATs, the mappings
 * and the log, and it is released before a datagram enters the receiver's stream.
 */
#include "tests/VantelyAccessClient/Traversal/TraversalNATFabric.hpp"

#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <utility>

#include "Platform/Core/ByteReader.hpp"
#include "Platform/Net/AddressRules.hpp"
#include "VantelyAccessClient/Transport/STUNBinding.hpp"
#include "tests/support/DatagramArrivals.hpp"

namespace vantely::testing {

namespace {

constexpr int lowestFabricPort = 1024;
constexpr int highestFabricPort = 65535;
constexpr std::uint16_t bindingRequestType = 0x0001;
constexpr std::uint16_t bindingSuccessType = 0x0101;
constexpr std::uint16_t xorMappedAddressType = 0x0020;

/// A port counter that left the range comes back in from the other end.
int wrappedFabricPort(int port) {
    // 65535 - 1024 + 1 = 64512 usable ports.
    constexpr int span = highestFabricPort - lowestFabricPort + 1;
    // In C++ the remainder takes the sign of the left operand, so the span is added and the
    // remainder taken again. Port 65536 gives 64512 % 64512 = 0 and comes back as 1024; port 1008
    // gives -16, then 64496, and comes back as 65520.
    return lowestFabricPort + (((port - lowestFabricPort) % span) + span) % span;
}

using EndpointKey = std::pair<std::string, std::uint16_t>;

EndpointKey keyOf(const TraversalEndpoint& endpoint) { return {endpoint.address, endpoint.port}; }

/// The transaction of a well-formed Binding request; nothing for anything else.
std::optional<Bytes> bindingTransaction(ByteView datagram) {
    // The size must match exactly, so a request with attributes is not accepted, and the reads
    // below cannot run short.
    if (datagram.size() != STUNBinding::headerSize) return std::nullopt;
    ByteReader reader(datagram);
    if (reader.readBigEndian<std::uint16_t>() != bindingRequestType) return std::nullopt;
    if (reader.readBigEndian<std::uint16_t>() != 0) return std::nullopt;
    if (reader.readBigEndian<std::uint32_t>() != STUNBinding::magicCookie) return std::nullopt;
    // After type, length and cookie (2 + 2 + 4 bytes) only the transaction ID is left of the
    // header.
    ByteView transaction = reader.rest();
    return Bytes(transaction.begin(), transaction.end());
}

/// A Binding success response naming `mapped`, an IPv4 endpoint.
Bytes bindingSuccess(ByteView transaction, const TraversalEndpoint& mapped) {
    auto address = numericAddressBytes(mapped.address);
    if (!address || address->size() != 4) throw std::invalid_argument("the fabric maps to IPv4 only");
    // A zero byte, then the address family, 1 for IPv4.
    Bytes value{0x00, 0x01};
    // STUN masks the port with the upper 16 bits of the cookie, 0x2112: port 20000 is 0x4E20 and
    // goes out as 0x6F32.
    appendBigEndian(value, static_cast<std::uint16_t>(mapped.port ^ (STUNBinding::magicCookie >> 16)));
    // The address is masked with the whole cookie. It is read as a big-endian number, so that
    // writing it back big-endian keeps the byte order.
    auto masked = ByteReader(*address).readBigEndian<std::uint32_t>().value() ^ STUNBinding::magicCookie;
    appendBigEndian(value, masked);
    Bytes response;
    appendBigEndian(response, bindingSuccessType);
    // The message length leaves out the STUN header: 4 bytes of attribute header + 8 bytes of
    // value = 12.
    appendBigEndian(response, static_cast<std::uint16_t>(4 + value.size()));
    appendBigEndian(response, STUNBinding::magicCookie);
    // The request's transaction ID is echoed, since a client matches the answer to its request by
    // it.
    append(response, transaction);
    appendBigEndian(response, xorMappedAddressType);
    appendBigEndian(response, static_cast<std::uint16_t>(value.size()));
    append(response, value);
    return response;
}

}  // namespace

// The state of one socket, shared by its callbacks and by the port mappings that lead to it.
// World's mutex guards the fields that change; the stream is fed and finished outside that lock.
struct FabricSocket {
    std::size_t nat = 0;
    bool auxiliary = false;
    std::uint16_t localPort = 0;
    bool closed = false;
    /// Its one public port behind an endpoint-independent NAT, once it sent.
    std::optional<std::uint16_t> publicPort;
    /// Its public port per destination behind the other NATs.
    std::map<EndpointKey, std::uint16_t> publicPorts;
    runtime::AsyncStream<TraversalDatagramSocket::Datagram> incoming;
};

// Callbacks made by open() need an owning pointer to the world, hence enable_shared_from_this. A
// socket does not point back to the world, so the mappings' pointers to sockets form no cycle.
class TraversalNATFabric::World : public std::enable_shared_from_this<World> {
public:
    explicit World(std::uint64_t seed) : random_(seed) {}

    std::size_t addNAT(NAT nat) {
        std::lock_guard lock(mutex_);
        NATState state;
        state.nextPort = nat.firstPort;
        state.nat = std::move(nat);
        nats_.push_back(std::move(state));
        // NATs are only ever appended, so an index handed out here stays valid.
        return nats_.size() - 1;
    }
    void addSTUNServer(TraversalEndpoint endpoint) {
        std::lock_guard lock(mutex_);
        stunServers_.push_back(std::move(endpoint));
    }
    std::vector<TraversalEndpoint> stunServers() const {
        std::lock_guard lock(mutex_);
        return stunServers_;
    }
    std::vector<Datagram> traffic() const {
        std::lock_guard lock(mutex_);
        return traffic_;
    }
    // Opening makes no mapping: a socket gets a public port when it first sends to a known
    // endpoint. The local port is only what the socket reports as its own and plays no part in
    // routing.
    TraversalDatagramIO open(std::size_t nat, bool auxiliary) {
        auto socket = std::make_shared<FabricSocket>();
        {
            std::lock_guard lock(mutex_);
            socket->nat = nat;
            socket->auxiliary = auxiliary;
            socket->localPort = nextLocalPort_++;
        }
        auto world = shared_from_this();
        return {
            .port = socket->localPort,
            .nextBatch = batchesOf(socket->incoming),
            .send = [world, socket](ByteView bytes, const TraversalEndpoint& destination) {
                world->send(socket, bytes, destination);
            },
            .close = [world, socket] { world->close(socket); },
            .networkChanged = [] {},
            .statistics = [] { return TraversalDatagramStatistics{}; },
            .route = [](const TraversalEndpoint&) { return PeerRouteKind::physical; },
            .networkEndpoint = [](const TraversalEndpoint& destination) { return destination; },
            // Datagrams go one by one: the fabric has no batch of its own.
            .sendBatch = nullptr,
        };
    }

private:
    struct PortMapping {
        std::shared_ptr<FabricSocket> socket;
        /// The endpoints it sent to: the only ones let back in.
        std::set<EndpointKey> destinations;
    };
    struct NATState {
        NAT nat;
        int nextPort = 0;
        // Set at the first auxiliary allocation, so that auxiliaryPort moves the counter once and
        // later ports carry on from there.
        bool auxiliaryJumped = false;
        std::map<std::uint16_t, PortMapping> mappings;
    };
    // What a send works out under the lock and hands over after it. It owns its bytes, because the
    // caller's view need not outlast the send.
    struct Delivery {
        std::shared_ptr<FabricSocket> socket;
        Bytes bytes;
        TraversalEndpoint source;
    };

    void close(const std::shared_ptr<FabricSocket>& socket) {
        {
            std::lock_guard lock(mutex_);
            // From here on the socket's own sends are dropped and enterNAT() turns away datagrams
            // for it, although its mappings stay in place.
            socket->closed = true;
        }
        socket->incoming.finish();
    }

    void send(const std::shared_ptr<FabricSocket>& socket, ByteView bytes, const TraversalEndpoint& destination) {
        std::optional<Delivery> delivery;
        {
            std::lock_guard lock(mutex_);
            // Dropped before a port is allocated, so such a send neither moves the NAT's counter
            // nor shows up in traffic().
            if (socket->closed || !isKnown(destination)) return;
            NATState& nat = nats_[socket->nat];
            TraversalEndpoint source{nat.nat.publicAddress, mappedPort(socket, nat, destination)};
            // Recorded even if the far NAT then refuses the datagram, which is what makes hole
            // punching work. When A sends to B first, B's NAT refuses it, but A's mapping now
            // lists B, so B's datagram back to that port gets in.
            nat.mappings[source.port].destinations.insert(keyOf(destination));
            delivery = isSTUNServer(destination) ? answerSTUN(socket, bytes, destination, source)
                                                 : enterNAT(bytes, source, destination);
            // Logged under the same lock that decided the outcome, so the log keeps the order of
            // sends. Refused datagrams and unanswered STUN requests are logged as not delivered.
            traffic_.push_back({socket->nat, socket->auxiliary, source, destination, delivery.has_value()});
        }
        // Outside the lock: a waiting reader may run at once.
        if (delivery)
            delivery->socket->incoming.yield({std::move(delivery->bytes), std::move(delivery->source)});
    }

    bool isSTUNServer(const TraversalEndpoint& endpoint) const {
        for (const auto& server : stunServers_)
            if (server == endpoint) return true;
        return false;
    }
    // For a NAT the address alone counts: a datagram to a port nobody holds still opens a mapping
    // at the sender's side.
    bool isKnown(const TraversalEndpoint& endpoint) const {
        if (isSTUNServer(endpoint)) return true;
        for (const auto& nat : nats_)
            if (nat.nat.publicAddress == endpoint.address) return true;
        return false;
    }

    std::uint16_t mappedPort(const std::shared_ptr<FabricSocket>& socket, NATState& nat,
                             const TraversalEndpoint& destination) {
        if (nat.nat.mapping == Mapping::endpointIndependent) {
            if (!socket->publicPort) socket->publicPort = allocatePort(nat, socket);
            return *socket->publicPort;
        }
        // Behind these NATs a repeated destination keeps its port and a new one takes the next, so
        // the port a STUN server reports is not the one a peer will see.
        auto found = socket->publicPorts.find(keyOf(destination));
        if (found != socket->publicPorts.end()) return found->second;
        std::uint16_t port = allocatePort(nat, socket);
        socket->publicPorts.emplace(keyOf(destination), port);
        return port;
    }

    std::uint16_t allocatePort(NATState& nat, const std::shared_ptr<FabricSocket>& socket) {
        std::uint16_t port = 0;
        if (nat.nat.mapping == Mapping::random) {
            std::uniform_int_distribution<int> ports(lowestFabricPort, highestFabricPort);
            // Draws until a port is free, which relies on the NAT having one left. The generator
            // is seeded, so the same order of allocations gives the same ports.
            do port = static_cast<std::uint16_t>(ports(random_));
            while (nat.mappings.contains(port));
        } else {
            if (socket->auxiliary && nat.nat.auxiliaryPort && !nat.auxiliaryJumped) {
                nat.auxiliaryJumped = true;
                nat.nextPort = *nat.nat.auxiliaryPort;
            }
            port = static_cast<std::uint16_t>(wrappedFabricPort(nat.nextPort));
            // The counter is handed out first and stepped afterwards: first port 20000 with stride
            // 2 gives 20000, 20002, 20004. An endpointIndependent NAT steps by 1 per socket,
            // whatever its stride field says.
            int step = nat.nat.mapping == Mapping::fixedStride ? nat.nat.stride : 1;
            nat.nextPort = wrappedFabricPort(nat.nextPort + step);
        }
        // A port given out again takes over the old mapping, as a NAT reusing it would.
        nat.mappings[port] = PortMapping{socket, {}};
        return port;
    }

    std::optional<Delivery> answerSTUN(const std::shared_ptr<FabricSocket>& socket, ByteView request,
                                       const TraversalEndpoint& server, const TraversalEndpoint& source) {
        auto transaction = bindingTransaction(request);
        if (!transaction) return std::nullopt;
        // The answer comes back through the mapping the request just made.
        return Delivery{socket, bindingSuccess(*transaction, source), server};
    }

    /// A datagram from `source` arriving at a NAT's public address: let in
    /// only when the mapping at that port has sent to `source`.
    std::optional<Delivery> enterNAT(ByteView bytes, const TraversalEndpoint& source,
                                     const TraversalEndpoint& destination) {
        // The first NAT with the destination address decides alone: a miss there drops the
        // datagram without trying another.
        for (auto& nat : nats_) {
            if (nat.nat.publicAddress != destination.address) continue;
            auto mapping = nat.mappings.find(destination.port);
            if (mapping == nat.mappings.end() || !mapping->second.socket || mapping->second.socket->closed)
                return std::nullopt;
            // Address and port must both match, so a peer whose NAT gave it a new port for this
            // destination is refused until the mapping has sent to that very port.
            if (!mapping->second.destinations.contains(keyOf(source))) return std::nullopt;
            return Delivery{mapping->second.socket, Bytes(bytes.begin(), bytes.end()), source};
        }
        return std::nullopt;
    }

    // Mutable because the const readers lock it too.
    mutable std::mutex mutex_;
    std::mt19937_64 random_;
    std::vector<NATState> nats_;
    std::vector<TraversalEndpoint> stunServers_;
    std::vector<Datagram> traffic_;
    std::uint16_t nextLocalPort_ = 40000;
};

TraversalNATFabric::TraversalNATFabric(std::uint64_t seed) : world_(std::make_shared<World>(seed)) {}

std::unique_ptr<TraversalNATFabric> TraversalNATFabric::withTwoSTUNServers() {
    // Two servers give a socket two destinations, the fewest that can tell one port per socket
    // from one port per destination.
    auto fabric = std::make_unique<TraversalNATFabric>();
    fabric->addSTUNServer(firstSTUNServer);
    fabric->addSTUNServer(secondSTUNServer);
    return fabric;
}

std::size_t TraversalNATFabric::addNAT(NAT nat) { return world_->addNAT(std::move(nat)); }

void TraversalNATFabric::addSTUNServer(TraversalEndpoint endpoint) { world_->addSTUNServer(std::move(endpoint)); }

std::vector<TraversalEndpoint> TraversalNATFabric::stunServers() const { return world_->stunServers(); }

std::vector<TraversalNATFabric::Datagram> TraversalNATFabric::traffic() const { return world_->traffic(); }

std::function<TraversalDatagramIO(bool)> TraversalNATFabric::socketsBehind(std::size_t nat) {
    return [world = world_, nat](bool auxiliary) { return world->open(nat, auxiliary); };
}

TraversalConfiguration TraversalNATFabric::configurationBehind(std::size_t nat, std::uint64_t sweepSeed) {
    TraversalConfiguration configuration;
    configuration.makeDatagram = socketsBehind(nat);
    // The list is read when the coroutine runs, so servers added after this call are still found.
    // The coroutine reaches the world through the closure, which has to live until it ends.
    configuration.resolveSTUN = [world = world_]() -> runtime::asio::awaitable<std::vector<TraversalEndpoint>> {
        co_return world->stunServers();
    };
    // An interface address on the NAT's inside, which no datagram of the fabric reaches.
    configuration.localCandidateProvider = [nat](std::uint16_t port) {
        return std::vector<TraversalEndpoint>{{"10.0." + std::to_string(nat) + ".2", port}};
    };
    configuration.sweepSeed = sweepSeed;
    configuration.permitsDatagram = [](ByteView, const TraversalEndpoint&) { return true; };
    return configuration;
}

}  // namespace vantely::testing
