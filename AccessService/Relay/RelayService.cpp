/*
 * Runs the relay's sockets as coroutines around one locked session table. A socket goes through
 * `serve`: `join` sends the challenge, verifies the answer and has the table admit it, then
 * `carry` passes its frames through the table until it ends and reports that end. Changes that may
 * close sockets or cancel timers go through `change`, which collects them under the lock and
 * performs them after it. Socket handlers and the handed-out session functions keep `Core` alive,
 * while timers hold it weakly and do nothing once it is gone.
 */
#include "AccessService/Relay/RelayService.hpp"

#include <chrono>
#include <optional>
#include <system_error>

#include "AccessService/Relay/RelayJoinCheck.hpp"
#include "AccessService/Relay/RelaySessionTable.hpp"
#include "Platform/Coding/Codec.hpp"
#include "Platform/Core/Random.hpp"
#include "Platform/Runtime/LockedState.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessProtocol/ServiceSubprotocols.hpp"

namespace vantely::service {
namespace {

/// A socket that proved its side, and the way out to its client.
struct RelayJoinedSocket {
    UUID sessionID;
    RelayRole role = RelayRole::host;
    // Read under the lock that admitted the socket; later epochs do not change it.
    std::uint64_t epoch = 0;
    // Also the socket's identity: the table compares this address to tell a current socket from a
    // replaced one.
    std::shared_ptr<RelayAttachment> attachment;
};

/// Cancels a helper task when the handler leaves its scope, however it leaves.
class RelayTaskScope {
public:
    explicit RelayTaskScope(runtime::Task<> task) : task_(std::move(task)) {}
    ~RelayTaskScope() { task_.cancel(); }
    RelayTaskScope(const RelayTaskScope&) = delete;
    RelayTaskScope& operator=(const RelayTaskScope&) = delete;
    void cancel() const { task_.cancel(); }

private:
    runtime::Task<> task_;
};

// Turns a decoding error into an empty result, which `join` answers with policyViolation; other
// exceptions pass through.
std::optional<SignedPairing<RelayJoin>> decodeRelayJoin(const Bytes& message) {
    try {
        return coding::decodeJSON<SignedPairing<RelayJoin>>(textOf(message), RelayJoin::maximumMessageBytes);
    } catch (const coding::DecodingError&) {
        return std::nullopt;
    }
}

}  // namespace

class RelayService::Core : public std::enable_shared_from_this<Core> {
public:
    Core(ServiceClock clock, asio::any_io_executor executor, RelayLimits limits, RelaySocketEndObserver onSocketEnd)
        : clock_(std::move(clock)),
          executor_(std::move(executor)),
          limits_(limits),
          onSocketEnd_(std::move(onSocketEnd)),
          table_(RelaySessionTable(limits)) {}

    // Runs `change` under the table's lock; the effects it collected are applied by the calling
    // thread after `withLock` has returned.
    template <class Change>
    void change(Change change) {
        RelayEffects effects(timerStart());
        table_.withLock([&](RelaySessionTable& table) { change(table, effects); });
        effects.apply();
    }

    void grant(RelaySessionGrant grant) {
        const std::int64_t now = clock_.wallSeconds();
        change([&](RelaySessionTable& table, RelayEffects& effects) { table.grant(std::move(grant), now, effects); });
    }

    /// Serves one relay socket; holds the relay for as long as it runs.
    static asio::awaitable<void> serve(std::shared_ptr<Core> self, std::shared_ptr<ServiceSocket> socket,
                                       std::uint32_t shardIndex) {
        std::optional<RelayJoinedSocket> joined;
        try {
            joined = co_await self->join(socket, shardIndex);
        } catch (const std::system_error&) {
            // The socket closed under the challenge: nothing joined.
        }
        if (!joined) co_return;
        co_await self->carry(*joined, socket);
    }

private:
    RelayTimerStart timerStart() {
        // A strong pointer here would keep `Core` alive for the whole sleep, so the timer locks
        // the weak one afterwards and goes through `change` like other callers.
        return [weak = weak_from_this(), executor = executor_, clock = clock_.continuous](const UUID& sessionID,
                                                                                        RelayTimer timer) {
            return runtime::spawn(executor, [weak, clock, sessionID, timer]() -> asio::awaitable<void> {
                auto sleep = clock.sleep(std::chrono::seconds(timer.seconds));
                co_await std::move(sleep);
                if (auto core = weak.lock())
                    core->change([&](RelaySessionTable& table, RelayEffects& effects) {
                        table.timerFired(sessionID, timer, effects);
                    });
            });
        };
    }

    /// Closes the socket unless the join arrives in time.
    runtime::Task<> joinDeadline(std::shared_ptr<ServiceSocket> socket) {
        return runtime::spawn(executor_, [socket, clock = clock_.continuous,
                                          seconds = limits_.joinSeconds]() -> asio::awaitable<void> {
            auto sleep = clock.sleep(std::chrono::seconds(seconds));
            co_await std::move(sleep);
            socket->close(websocket_close::policyViolation);
        });
    }

    asio::awaitable<std::optional<RelayJoinedSocket>> join(std::shared_ptr<ServiceSocket> socket,
                                                           std::uint32_t shardIndex) {
        const Bytes nonce = randomBytes(RelayChallenge::nonceSize);
        // Started before the challenge is sent, so a slow send uses up part of the client's join
        // time.
        RelayTaskScope deadline(joinDeadline(socket));
        SocketMessage challenge{true, bytesOf(coding::canonicalJSON(RelayChallenge::fromNonce(nonce)))};
        co_await socket->send(std::move(challenge));
        SocketEvent event = co_await socket->receive(RelayJoin::maximumMessageBytes);
        // The answer is in, so the deadline must not close the socket during the checks below.
        deadline.cancel();
        auto* message = std::get_if<SocketMessage>(&event);
        if (!message) co_return std::nullopt;
        std::optional<SignedPairing<RelayJoin>> signedJoin;
        // A text message leaves `signedJoin` empty and is refused just like undecodable JSON.
        if (message->binary) signedJoin = decodeRelayJoin(message->data);
        if (!signedJoin) {
            socket->close(websocket_close::policyViolation);
            co_return std::nullopt;
        }

        const RelayJoin& request = signedJoin->payload;
        // Works on a copy so the signature is verified without holding the lock; the session may
        // end meanwhile, which is why `admit` looks it up again.
        auto grant = table_.withLock([&](const RelaySessionTable& table) { return table.grantOf(request.sessionID); });
        // Starts as a refusal, so an unknown session and a failed proof get the same code; `admit`
        // alone can clear it.
        std::optional<std::uint16_t> refusal = websocket_close::joinRefused;
        auto attachment = std::make_shared<RelayAttachment>(socket);
        std::uint64_t epoch = 0;
        if (grant && relayJoinProvesGrant(*signedJoin, *grant, nonce, shardIndex)) {
            const bool reattaching = request.reattaching.value_or(false);
            const std::int64_t now = clock_.wallSeconds();
            // Admission and the epoch read share one lock hold, so the epoch is the one this
            // socket joined in.
            change([&](RelaySessionTable& table, RelayEffects& effects) {
                refusal = table.admit(request.sessionID, request.role, reattaching, now, attachment, effects);
                if (!refusal) epoch = table.epochOf(request.sessionID).value_or(0);
            });
        }
        if (refusal) {
            socket->close(*refusal);
            co_return std::nullopt;
        }
        // Hands over the ready message and any frames held for this side, which `admit` queued
        // under the lock.
        attachment->flush();
        co_return RelayJoinedSocket{request.sessionID, request.role, epoch, std::move(attachment)};
    }

    /// Carries the joined socket's frames until it ends, then tells its session.
    asio::awaitable<void> carry(const RelayJoinedSocket& joined, std::shared_ptr<ServiceSocket> socket) {
        std::uint16_t endCode = websocket_close::goingAway;
        try {
            endCode = co_await readFrames(joined, *socket);
        } catch (...) {
            // The session must hear of the end even when reading throws, or the table would keep
            // this attachment as its side's live socket.
            socketEnded(joined, websocket_close::goingAway);
            throw;
        }
        // Outside the `try`, so an exception thrown in here does not report the same end twice.
        socketEnded(joined, endCode);
    }

    /// The code the socket ended with.
    asio::awaitable<std::uint16_t> readFrames(const RelayJoinedSocket& joined, ServiceSocket& socket) {
        for (;;) {
            SocketEvent event = co_await socket.receive(relay_frame::maximumSentFrameBytes);
            if (auto* closed = std::get_if<SocketClosed>(&event)) co_return closed->code;
            auto& message = std::get<SocketMessage>(event);
            RelayForwarding forwarding;
            // A text message skips the table and keeps the default result, which `forward` also
            // returns for a malformed frame.
            if (message.binary) {
                // Deciding and queueing share one lock hold, which fixes the order in which the
                // peer receives frames.
                forwarding = table_.withLock([&](RelaySessionTable& table) {
                    return table.forward(joined.sessionID, joined.role, *joined.attachment, std::move(message.data));
                });
            }
            if (forwarding.receiver) forwarding.receiver->flush();
            // The table no longer counts this socket as its side's and has already arranged its
            // close, so none is sent here.
            if (forwarding.outcome == RelayFrameOutcome::detached) co_return websocket_close::goingAway;
            if (forwarding.outcome == RelayFrameOutcome::violation) {
                socket.close(websocket_close::policyViolation);
                co_return websocket_close::policyViolation;
            }
        }
    }

    void socketEnded(const RelayJoinedSocket& joined, std::uint16_t code) {
        change([&](RelaySessionTable& table, RelayEffects& effects) {
            table.socketEnded(joined.sessionID, joined.role, *joined.attachment, code, effects);
        });
        // Runs outside the lock, and also for a replaced socket whose end the table ignored.
        if (onSocketEnd_) onSocketEnd_(RelaySocketEnd{joined.sessionID, joined.role, joined.epoch, code});
    }

    ServiceClock clock_;
    asio::any_io_executor executor_;
    RelayLimits limits_;
    RelaySocketEndObserver onSocketEnd_;
    runtime::LockedState<RelaySessionTable> table_;
};

RelayService::RelayService(ServiceClock clock, asio::any_io_executor executor, RelayLimits limits,
                           RelaySocketEndObserver onSocketEnd)
    : core_(std::make_shared<Core>(std::move(clock), std::move(executor), limits, std::move(onSocketEnd))) {}

// Running handlers and copies from `sessions()` can keep `Core` alive after this, so sessions are
// ended explicitly instead of by its destruction.
RelayService::~RelayService() {
    core_->change([](RelaySessionTable& table, RelayEffects& effects) { table.endAll(effects); });
}

RelaySessions RelayService::sessions() const {
    RelaySessions sessions;
    sessions.grant = [core = core_](RelaySessionGrant grant) { core->grant(std::move(grant)); };
    sessions.cancel = [core = core_](const UUID& sessionID) {
        core->change([&](RelaySessionTable& table, RelayEffects& effects) { table.end(sessionID, effects); });
    };
    sessions.endRoute = [core = core_](const AccessRoute& route) {
        core->change([&](RelaySessionTable& table, RelayEffects& effects) { table.endRoute(route, effects); });
    };
    return sessions;
}

SocketRoute RelayService::relayRoute() const {
    return SocketRoute{std::string(pathPrefix), shardCount, std::string(service_subprotocol::relay),
                       [core = core_](std::shared_ptr<ServiceSocket> socket, std::uint32_t index) {
                           return Core::serve(core, std::move(socket), index);
                       }};
}

}  // namespace vantely::service
