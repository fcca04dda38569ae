#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "Platform/Core/URL.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyAccessProtocol/OpaqueRelayStream.hpp"
#include "VantelyAccessProtocol/PairingSigner.hpp"
#include "VantelyAccessProtocol/RelayMessages.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"
#include "VantelyAccessClient/Relay/RelayChannelPacing.hpp"
#include "VantelyAccessClient/Records/RelayTransportMetrics.hpp"

// One connection of this device to the service's relay for one relay
// session. join() opens the WebSocket ("vantely-relay-v3", binary messages of
// at most 131072 bytes), answers the relay's challenge (version 3, a 32-byte
// nonce) with the allocation's signed join, checks the ready message (this
// session, a window of 16, the carrier epoch rules) and starts an
// acknowledged channel over the socket; from then on the socket is a byte
// stream. Each join message is at most 4096 bytes, binary and non-empty,
// else PairingError::invalidProof. The whole join is bounded by 15 seconds
// on the injected clock, after which the socket closes and the join fails.
// However long a session lives, the socket closes 7300 seconds after its
// join began (both in RelayChannelTimings.hpp).
//
// A socket is joined once and never reopened. Every close by this device
// sends 1001: close(), a failed join, the join deadline, cancelling the
// joining task, and the last reference going. The relay ends a session with
// 4000 (RelaySessionEnded::closed) and refuses a device with 4003
// (PairingError::unauthorized); a failed join or receive is reported by that
// code when one came, and otherwise by its own error. A join that fails for
// any reason leaves the socket closed; a failed receive leaves closing to
// the user.
//
// Failures: PairingError::invalidLink for a refused URL (nothing is made);
// PeerTLSError::closed for a join on a closed or already started socket, a
// join that the socket's close cut short, and receive, send or finishWrites
// before a join succeeded; the channel's own failures afterwards.

namespace vantely {

struct RelayWebSocketOptions {
    /// Where the socket and its channel run; the process's background executor when empty.
    runtime::asio::any_io_executor executor;
    /// Times the join deadline, the channel's pacing and its watchdogs.
    runtime::Clock clock = runtime::Clock::continuous();
    /// Whole seconds since 1970, the join's issuedAt; the system clock when empty.
    std::function<std::int64_t()> wallSeconds;
    /// The host a "wss" relay URL must name; the built-in service host when empty.
    std::string serviceHostName;
};

class RelayWebSocket : public std::enable_shared_from_this<RelayWebSocket> {
public:
    static constexpr std::size_t maximumMessageBytes = 131072;
    static constexpr std::size_t maximumJoinMessageBytes = 4096;

    /// A socket for `url`, nothing sent yet. The URL must be "wss" to the
    /// service's own host (port 443 or none) or, with `allowLocalWebSocket`,
    /// "ws" to 127.0.0.1, localhost or ::1 on any port; its path exactly
    /// "/v3/relay/<0...15>" (no leading zero); no query, fragment, user or
    /// password. A forced `pacing` is accepted only for a loopback relay.
    /// Users pass no pacing: the allocation's role then chooses it.
    static std::shared_ptr<RelayWebSocket> create(const URL& url, bool allowLocalWebSocket,
                                                  std::optional<RelayChannelPacing> pacing = std::nullopt,
                                                  RelayWebSocketOptions options = {});

    ~RelayWebSocket();
    RelayWebSocket(const RelayWebSocket&) = delete;
    RelayWebSocket& operator=(const RelayWebSocket&) = delete;

    /// Connects and joins `allocation` as this device; `reattaching` when it
    /// replaces a dropped connection of the same allocation. Once.
    runtime::asio::awaitable<void> join(RelayAllocation allocation, PairingSigner signer, bool reattaching);

    /// The next payload bytes in order; one receive at a time.
    runtime::asio::awaitable<std::optional<Bytes>> receive();
    /// Sends 1 to 65536 bytes as one chunk; one send at a time.
    runtime::asio::awaitable<void> send(Bytes data);
    /// Returns once every byte sent has been acknowledged.
    runtime::asio::awaitable<void> finishWrites();
    /// Closes with `code`; only the first close counts. Any thread.
    void close(std::uint16_t code = websocket_close::goingAway);

    /// The epoch the relay gave a join with carrier version 1.
    std::optional<std::uint64_t> carrierEpoch() const;
    /// The channel's counters, once a join has succeeded.
    std::optional<RelayTransportMetrics> metrics() const;
    /// The socket as a byte stream; each operation holds the socket.
    OpaqueRelayStream stream();

    /// The socket's state, lock-guarded; defined where the join uses it.
    struct Shared;

private:
    explicit RelayWebSocket(std::shared_ptr<Shared> shared);

    std::shared_ptr<Shared> shared_;
};

}  // namespace vantely
