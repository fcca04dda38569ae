/*
 * Carries commands to the role's service over one connection opened on demand, and passes pushed
 * states and the connection's end to the installed handlers. request() gets the connection from
 * currentConnection(), which also wires its events to deliverState() and connectionEnded().
 * Connection, flags and handlers share one lock; handlers and close() are called after it is
 * released. Once invalidate() has run, no connection is opened and no handler is picked up.
 */
#include "VantelyLinkPlatform/Connectivity/MappingXPCLink.hpp"

#include <filesystem>
#include <optional>
#include <utility>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "Platform/Runtime/Race.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceError.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceName.hpp"

namespace vantely {

namespace asio = runtime::asio;

std::shared_ptr<MappingXPCLink> MappingXPCLink::live(MappingClientRole role) {
    // The service is installed beside the program, as one package.
    const auto service = std::filesystem::canonical("/proc/self/exe").parent_path() / "vantely-link-mapping";
    Settings settings;
    settings.client.serviceName = mappingServiceName(role);
    settings.client.environment = files::UserEnvironment::ofProcess();
    // Resolves links like canonical(), but does not throw when the file is missing.
    settings.client.expectedPeerExecutable = std::filesystem::weakly_canonical(service);
    settings.client.spawnArguments = std::vector<std::string>{service.string(), "--role", std::string(caseName(role))};
    settings.client.maximumDocumentBytes = MappingServiceConfiguration::maximumReplyBytes;
    settings.client.clock = runtime::Clock::continuous();
    settings.clock = settings.client.clock;
    settings.executor = traversalExecutor();
    return make(std::move(settings));
}

std::shared_ptr<MappingXPCLink> MappingXPCLink::make(Settings settings) {
    // The link has to be owned by a shared_ptr, since currentConnection() hands out
    // weak_from_this().
    return std::make_shared<MappingXPCLink>(std::move(settings));
}

MappingXPCLink::MappingXPCLink(Settings settings) : settings_(std::move(settings)) {}

MappingXPCLink::~MappingXPCLink() {
    std::shared_ptr<MappingConnection> connection =
        state_.withLock([](State& state) { return std::move(state.connection); });
    if (connection) connection->close();
}

asio::awaitable<std::string> MappingXPCLink::request(std::string command) {
    if (command.size() > MappingServiceConfiguration::maximumCommandBytes)
        throw MappingServiceFailure(MappingServiceError::invalidRequest);
    std::shared_ptr<MappingConnection> connection = currentConnection();
    if (!connection) throw MappingServiceFailure(MappingServiceError::unavailable);
    auto call = connection->request(std::move(command));
    auto timed = runtime::withTimeout(settings_.clock, settings_.timeout, std::move(call));
    std::optional<std::string> reply = co_await std::move(timed);
    // No value means the time ran out; callers see the same failure as for a missing connection.
    if (!reply) throw MappingServiceFailure(MappingServiceError::unavailable);
    co_return std::move(*reply);
}

void MappingXPCLink::setHandlers(InterruptionHandler onInterruption, StateHandler onState) {
    state_.withLock([&](State& state) {
        state.onInterruption = std::move(onInterruption);
        state.onState = std::move(onState);
    });
}

bool MappingXPCLink::consumeInterruption() {
    // Read and cleared in one step, so several interruptions since the last call count as one.
    return state_.withLock([](State& state) { return std::exchange(state.interrupted, false); });
}

void MappingXPCLink::invalidate() {
    // Flag and connection change together, so no request can open a new connection in between.
    // Closing waits for the lock to be free, because connectionEnded() takes the same lock.
    std::shared_ptr<MappingConnection> connection = state_.withLock([](State& state) {
        state.invalidated = true;
        return std::move(state.connection);
    });
    if (connection) connection->close();
}

std::shared_ptr<MappingConnection> MappingXPCLink::currentConnection() {
    return state_.withLock([this](State& state) -> std::shared_ptr<MappingConnection> {
        if (state.invalidated) return nullptr;
        if (state.connection) return state.connection;
        MappingConnection::Events events;
        // Weak, because the link holds the connection: a strong pointer in its events would keep
        // both alive in a circle.
        events.state = [link = weak_from_this()](std::string_view document) {
            if (auto alive = link.lock()) alive->deliverState(document);
        };
        events.ended = [link = weak_from_this()](const MappingConnection& connection) {
            if (auto alive = link.lock()) alive->connectionEnded(connection);
        };
        // A connection after an earlier one meets another service instance
        // (or the same after its restart): the client introduces itself again.
        if (state.connectedBefore) state.interrupted = true;
        // Opened under the lock, so two requests arriving together share one connection.
        state.connection = MappingConnection::open(settings_.executor, settings_.client, std::move(events));
        state.connectedBefore = true;
        return state.connection;
    });
}

void MappingXPCLink::deliverState(std::string_view document) {
    // The handler is copied out and called without the lock, so it may call back into the link.
    StateHandler handler = state_.withLock([](State& state) { return state.invalidated ? nullptr : state.onState; });
    if (handler) handler(document);
}

void MappingXPCLink::connectionEnded(const MappingConnection& connection) {
    // Outlives the locked section, so if this is the last reference the connection is destroyed
    // after the lock is released.
    std::shared_ptr<MappingConnection> forgotten;
    InterruptionHandler handler = state_.withLock([&](State& state) -> InterruptionHandler {
        // Only the connection still held is forgotten; the late end of an earlier one leaves its
        // successor in place.
        if (state.connection.get() == &connection) forgotten = std::move(state.connection);
        if (state.invalidated) return nullptr;
        state.interrupted = true;
        return state.onInterruption;
    });
    if (handler) handler();
}

}  // namespace vantely
