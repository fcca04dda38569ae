#pragma once

// An in-memory UDP internet for traversal sessions: every socket a session
// makes sits behind one of the fabric's NATs, whose public addresses lie in
// 198.20.0.0/16, and STUN servers inside the fabric answer Binding requests
// with the public endpoint they saw. A NAT maps in one of three ways and
// filters alike: only a datagram from an endpoint that its mapping has sent
// to gets in. Datagrams to addresses the fabric does not know go nowhere and
// make no mapping. Delivery is immediate and in order.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "VantelyAccessClient/Transport/TraversalDatagramIO.hpp"
#include "VantelyAccessClient/Traversal/TraversalConfiguration.hpp"

namespace vantely::testing {

class TraversalNATFabric {
public:
    /// How a NAT picks the public port of a socket's datagrams.
    enum class Mapping {
        /// One port per socket, whatever the destination.
        endpointIndependent,
        /// A new port per destination, each the last one plus a fixed stride.
        fixedStride,
        /// A new port per destination, drawn at random.
        random,
    };

    struct NAT {
        Mapping mapping = Mapping::endpointIndependent;
        std::string publicAddress;
        /// The step between successive ports of a fixedStride NAT.
        int stride = 1;
        /// The first port a fixedStride or endpointIndependent NAT gives out.
        std::uint16_t firstPort = 20000;
        /// Where a fixedStride NAT's counter stands when the first auxiliary
        /// socket behind it sends: the ports between went to other machines.
        std::optional<std::uint16_t> auxiliaryPort;

        static NAT endpointIndependent(std::string publicAddress, std::uint16_t firstPort = 20000) {
            return {Mapping::endpointIndependent, std::move(publicAddress), 1, firstPort, std::nullopt};
        }
        static NAT fixedStride(std::string publicAddress, int stride, std::uint16_t firstPort,
                               std::optional<std::uint16_t> auxiliaryPort = std::nullopt) {
            return {Mapping::fixedStride, std::move(publicAddress), stride, firstPort, auxiliaryPort};
        }
        static NAT random(std::string publicAddress) {
            return {Mapping::random, std::move(publicAddress), 1, 20000, std::nullopt};
        }
    };

    /// One datagram a socket handed to the fabric.
    struct Datagram {
        std::size_t nat = 0;
        bool fromAuxiliary = false;
        /// Its source after translation, and where it went.
        TraversalEndpoint source;
        TraversalEndpoint destination;
        bool delivered = false;
    };

    /// The servers of a fabric made by withTwoSTUNServers(), on the two
    /// ports sessions ask.
    static inline const TraversalEndpoint firstSTUNServer{"198.20.9.1", 3478};
    static inline const TraversalEndpoint secondSTUNServer{"198.20.9.2", 19302};

    /// `seed` makes the random NATs' ports repeatable.
    explicit TraversalNATFabric(std::uint64_t seed = 1);
    static std::unique_ptr<TraversalNATFabric> withTwoSTUNServers();

    /// Adds a NAT; returns its index.
    std::size_t addNAT(NAT nat);
    /// A STUN server at `endpoint`, a public address of the fabric's own.
    void addSTUNServer(TraversalEndpoint endpoint);
    std::vector<TraversalEndpoint> stunServers() const;

    /// The socket factory of `TraversalConfiguration::makeDatagram` for a
    /// session behind NAT `nat`.
    std::function<TraversalDatagramIO(bool auxiliary)> socketsBehind(std::size_t nat);
    /// A session's configuration behind NAT `nat`: its sockets, the fabric's
    /// STUN servers, a private interface candidate, the sweep seed, every
    /// datagram permitted and loopback refused.
    TraversalConfiguration configurationBehind(std::size_t nat, std::uint64_t sweepSeed);

    /// Every datagram sent so far, in order.
    std::vector<Datagram> traffic() const;

private:
    /// Shared with every socket, which may outlive this handle.
    class World;
    std::shared_ptr<World> world_;
};

}  // namespace vantely::testing
