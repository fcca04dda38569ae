/*
 * Wires one policy, one inbox and one TLS listener together through closures. The listener gets
 * its TLS parameters and its client key check from the policy, and hands each connection to
 * acceptPeer, which reads the peer's hello, tests it against the accepted group and queues the
 * peer in the inbox. The after-login worker takes peers out through the closures of
 * preparedListener. These closures share the policy, inbox and listener by shared_ptr and do not
 * capture the host object, so work in progress does not need the host to stay alive.
 */
#include "VantelyAccessClient/LocalNetwork/PairedLANHost.hpp"

#include <string>

#include "VantelyAccessClient/PeerTLS/PeerLANService.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSHello.hpp"
#include "VantelyAccessClient/PeerTLS/PeerTLSOptions.hpp"
#include "VantelyAccessClient/Transport/AccessClientDefaults.hpp"
#include "VantelyAccessProtocol/PeerTLSError.hpp"
#include "VantelyAccessProtocol/StreamCancellation.hpp"
#include "VantelyAccessProtocol/TLSChannelBinding.hpp"

namespace vantely {

namespace {

using runtime::asio::awaitable;
using Policy = std::shared_ptr<PairedLANHostPolicy>;
using ConnectionObserver = std::function<void(const std::shared_ptr<PeerTLSConnection>&)>;

void requireAuthenticated(bool condition) {
    if (!condition) throw PeerTLSFailure(PeerTLSError::authenticationFailed);
}

/// Fresh policy first, so every bind presents this Mac's current identity
/// and admits the current members.
awaitable<std::shared_ptr<net::TLSParameters>> listenerParameters(Policy policy) {
    auto refreshing = policy->refresh();
    co_await std::move(refreshing);
    auto asking = policy->tlsIdentity();
    PeerTLSIdentity identity = co_await std::move(asking);
    auto current = policy->current();
    // refresh checked the key it got from the identity source, but this identity comes from a
    // second call and may hold another key. Testing it against the policy as it stands now keeps
    // the listener from presenting a key that is no Mac member's.
    requireAuthenticated(current && PairedLANHostPolicy::macMemberWithKey(current->group, identity.publicKey()));
    // The key check asks the policy each time it is called, so a later refresh changes which
    // clients pass without new parameters.
    co_return PeerTLSOptions::parameters(identity, std::string(defaults::pairedApplicationProtocol),
                                         [policy](const Bytes& key) { return policy->acceptsClientKey(key); });
}

bool isPairedPurpose(PeerTLSHello::Purpose purpose) {
    return purpose == PeerTLSHello::Purpose::pairedUser ||
           purpose == PeerTLSHello::Purpose::pairedLocalHighPerformance;
}

awaitable<void> acceptPeer(Policy policy, std::shared_ptr<GatewayPeerInbox> inbox, ConnectionObserver onConnection,
                           std::shared_ptr<PeerTLSConnection> connection) {
    auto reading = PeerTLSHello::receive(connection->gatewayStream());
    PeerTLSHello hello = co_await std::move(reading);
    // This copy is taken after the wait for the hello, so a refresh that finished meanwhile
    // counts. All checks below use the one copy and cannot mix two groups; `group` refers into it.
    auto current = policy->current();
    requireAuthenticated(current.has_value());
    const VerifiedDeviceGroup& group = current->group;
    requireAuthenticated(isPairedPurpose(hello.purpose) && hello.routeID == group.id && hello.hostID == current->hostID);
    // The handshake's key check shows only that some member holds the key. Without this comparison
    // one member could name another member's device in its hello.
    requireAuthenticated(connection->peerPublicKey() == hello.device.publicKey);
    // A member with this id and key, and a Mac of the group answering for this host.
    requireAuthenticated(group.authorizes(hello.device, current->hostID));
    bool localHighPerformance = hello.purpose == PeerTLSHello::Purpose::pairedLocalHighPerformance;
    if (localHighPerformance) connection->requireLocalPath();

    // The connection always exports the binding's 32 bytes.
    Bytes binding = HostTLSChannelBinding::derive(
        [&connection](std::string_view label, ByteView context, std::size_t) {
            return connection->exportKeyingMaterial(label, context);
        },
        group.id, current->hostID, hello.device.id, HostAccessRealm::user);
    GatewayPeerIdentity identity{group.id, current->hostID, hello.device.id, hello.device.publicKey, std::move(binding),
                                 localHighPerformance};
    // The observer runs before the push, so it can also see a connection that the inbox then
    // refuses for lack of capacity.
    if (onConnection) onConnection(connection);
    if (!inbox->push(IncomingGatewayPeer{connection->gatewayStream(), std::move(identity)}))
        throw PeerTLSFailure(PeerTLSError::capacity);
}

// Gives no endpoint for a loopback-only host, nor before a group has been accepted, since the
// instance name is the host ID in that group.
std::optional<net::ServiceEndpoint> advertisement(const Policy& policy, bool loopbackOnly) {
    if (loopbackOnly) return std::nullopt;
    auto current = policy->current();
    if (!current) return std::nullopt;
    // No domain: the daemon registers the instance in its default one.
    return net::ServiceEndpoint{current->hostID.lowercaseText(), std::string(PeerLANService::pairedServiceType), ""};
}

// Shared by close and stop, so both keep the same order. The listener's onClose closes the same
// inbox, so the inbox's close can run more than once.
void closeInboxThenListener(const std::shared_ptr<GatewayPeerInbox>& inbox,
                            const std::shared_ptr<PeerTLSListener>& listener) {
    inbox->close();
    listener->close();
}

// The coroutines take what they use by value: the closures that start them may be gone before they end.

awaitable<void> stopping(std::shared_ptr<GatewayPeerInbox> inbox, std::shared_ptr<PeerTLSListener> listener) {
    closeInboxThenListener(inbox, listener);
    co_return;
}

// The policy's refresh is a member coroutine that uses the policy's fields after its waits. The
// shared_ptr held in this frame keeps the policy alive until it ends.
awaitable<void> refreshing(Policy policy) {
    auto refresh = policy->refresh();
    co_await std::move(refresh);
}

awaitable<void> startListener(std::shared_ptr<PeerTLSListener> listener) {
    std::function<void()> closeListener = [listener] { listener->close(); };
    // Installed before start is called, so a cancellation during the start finds the closing
    // action already in place.
    auto installing = StreamCancellationGuard::install(std::move(closeListener));
    auto guard = co_await std::move(installing);
    auto starting = listener->start();
    co_await guard.await(std::move(starting));
}

}  // namespace

// The configuration is taken apart in steps: the two sources move into the policy here, so the
// body may use only the remaining fields. The policy and inbox are declared before the listener
// and exist when its closures copy them.
PairedLANHost::PairedLANHost(Configuration configuration)
    : policy_(std::make_shared<PairedLANHostPolicy>(std::move(configuration.loadGroup),
                                                    std::move(configuration.tlsIdentity))),
      inbox_(GatewayPeerInbox::create()) {
    // The closures stored below hold the policy and the inbox but not the listener, which would
    // otherwise own itself through them and not be freed.
    PeerTLSListener::Configuration listening;
    listening.ports = configuration.ports;
    listening.applicationProtocol = std::string(defaults::pairedApplicationProtocol);
    listening.loopbackOnly = configuration.loopbackOnly;
    listening.advertisement = [policy = policy_, loopbackOnly = configuration.loopbackOnly] {
        return advertisement(policy, loopbackOnly);
    };
    listening.allowsDirectTCP = std::move(configuration.allowsDirectTCP);
    listening.parameters = [policy = policy_] { return listenerParameters(policy); };
    listening.onClose = [inbox = inbox_] { inbox->close(); };
    listening.accept = [policy = policy_, inbox = inbox_,
                        onConnection = std::move(configuration.onConnection)](std::shared_ptr<PeerTLSConnection> connection) {
        return acceptPeer(policy, inbox, onConnection, std::move(connection));
    };
    listening.clock = std::move(configuration.clock);
    listener_ = PeerTLSListener::create(std::move(listening));
}

PreparedAfterLoginListener PairedLANHost::preparedListener() const {
    // Filled by position: start, next, close, stop, refresh. The first and the last two return the
    // same type or nothing, so the order here needs care when it is edited.
    return PreparedAfterLoginListener{
        [listener = listener_] { return startListener(listener); },
        [inbox = inbox_] { return inbox->next(); },
        [inbox = inbox_, listener = listener_] { closeInboxThenListener(inbox, listener); },
        [inbox = inbox_, listener = listener_] { return stopping(inbox, listener); },
        [policy = policy_] { return refreshing(policy); },
    };
}

awaitable<void> PairedLANHost::refreshPolicy() const { return refreshing(policy_); }

}  // namespace vantely
