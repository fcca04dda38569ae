/*
 * Runs one connection to the local service. A spawned task connects and stores the client under
 * the lock, requests join that task before they use the client, and a second task forwards pushed
 * states until their stream ends. A failed connect, a request left without a reply and the end of
 * the stream all lead to tellEnd(). Client calls and event handlers run outside the lock.
 */
#include "VantelyLinkPlatform/Connectivity/MappingConnection.hpp"

#include <optional>
#include <system_error>
#include <utility>

#include "Platform/IPC/IPCError.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<MappingConnection> MappingConnection::open(asio::any_io_executor executor,
                                                           ipc::LocalClientSettings settings, Events events) {
    auto connection = std::make_shared<MappingConnection>(executor, std::move(events));
    // The closure shares ownership, so the attempt can go on after the caller drops its pointer.
    // It is started here and not in the constructor because shared_from_this() needs an owning
    // shared_ptr.
    connection->connecting_ = runtime::spawn(executor, [connection, settings = std::move(settings)]() mutable {
        return connection->connect(std::move(settings));
    });
    return connection;
}

MappingConnection::MappingConnection(asio::any_io_executor executor, Events events)
    : executor_(std::move(executor)), events_(std::move(events)) {}

MappingConnection::~MappingConnection() { close(); }

asio::awaitable<std::string> MappingConnection::request(std::string command) {
    // Keeps the connection alive across the suspensions below.
    auto self = shared_from_this();
    auto joining = connecting_.join();
    co_await std::move(joining);
    // Null after the join means that the attempt failed or close() came first.
    std::shared_ptr<ipc::LocalServiceClient> client = connectedClient();
    if (!client) throw MappingServiceFailure(MappingServiceError::unavailable);
    std::optional<std::string> reply;
    try {
        auto asking = client->request(std::move(command));
        reply = co_await std::move(asking);
    } catch (const std::system_error& error) {
        // A service that broke the framing has ended its connection too.
        if (error.code() != ipc::IPCError::connectionEnded && error.code() != ipc::IPCError::illFormedFrame) throw;
    }
    if (!reply) {
        // Told here as well as by the end of the pushed states, whichever comes first.
        tellEnd();
        throw MappingServiceFailure(MappingServiceError::unavailable);
    }
    co_return std::move(*reply);
}

void MappingConnection::close() {
    // Setting the flag and taking the client in one step lets a repeated close() find nothing left
    // to close.
    std::shared_ptr<ipc::LocalServiceClient> client = state_.withLock([](State& state) {
        state.closed = true;
        return std::move(state.client);
    });
    connecting_.cancel();
    if (client) client->close();
}

asio::awaitable<void> MappingConnection::connect(ipc::LocalClientSettings settings) {
    std::shared_ptr<ipc::LocalServiceClient> client;
    try {
        auto connecting = ipc::LocalServiceClient::connect(executor_, std::move(settings));
        client = co_await std::move(connecting);
    } catch (...) {
        // Nothing serves, the peer is not the service, or this attempt was closed: an end all the same.
    }
    // Check and store share one lock: either close() finds the client here, or this finds closed
    // set and closes the client itself.
    bool kept = client && state_.withLock([&](State& state) {
        if (state.closed) return false;
        state.client = client;
        return true;
    });
    if (!kept) {
        if (client) client->close();
        tellEnd();
        co_return;
    }
    runtime::spawn(executor_, [self = shared_from_this(), states = client->pushedStates()] {
        return self->forwardStates(states);
    });
}

asio::awaitable<void> MappingConnection::forwardStates(runtime::AsyncStream<std::string> states) {
    for (;;) {
        auto next = states.next();
        std::optional<std::string> document = co_await std::move(next);
        if (!document) break;
        if (events_.state) events_.state(*document);
    }
    tellEnd();
}

std::shared_ptr<ipc::LocalServiceClient> MappingConnection::connectedClient() {
    return state_.withLock([](State& state) { return state.closed ? nullptr : state.client; });
}

void MappingConnection::tellEnd() {
    // The exchange returns the old flag: false for the first caller, which reports the end, and
    // true for later ones.
    bool first = state_.withLock([](State& state) { return !std::exchange(state.endTold, true); });
    if (first && events_.ended) events_.ended(*this);
}

}  // namespace vantely
