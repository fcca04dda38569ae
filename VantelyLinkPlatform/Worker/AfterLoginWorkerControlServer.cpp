/*
 * Serves the worker's commands over a local socket, tying each connection to a budget slot, a
 * registry entry and a timer. create() binds the socket and builds the admission closure,
 * activate() spawns the accept loop, and admit() then prepares the handlers that the socket layer
 * calls for one connection. These closures hold the Shared block rather than the server, so a late
 * request still finds the budget and registry it has to report to.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControlServer.hpp"

#include <string>
#include <utility>

#include "Platform/IPC/ListeningService.hpp"
#include "Platform/IPC/ServiceLocation.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginServiceConfiguration.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlNumbers.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// The reply closure of request `number` on `connection`.
WorkerXPCHandler::Reply controlServerReplyTo(std::shared_ptr<ipc::ServedConnection> connection, std::uint32_t number) {
    // The closure co-owns the connection, so a reply produced after the request callback has
    // returned still has an object to go to; the number pairs it with its request.
    return [connection = std::move(connection), number](std::string document) {
        connection->reply(number, std::move(document));
    };
}

ipc::LocalServerSettings controlServerSettings(runtime::Clock clock) {
    ipc::LocalServerSettings settings;
    settings.expectedPeerExecutable = AfterLoginServiceConfiguration::expectedPeerExecutable();
    settings.maximumRequestBytes = WorkerControlLimits::maximumCommandBytes;
    settings.maximumDrainedRequestBytes = WorkerControlLimits::maximumCommandBytes;
    settings.oversizedRequestEndsConnection = true;
    // Serves until invalidated: the worker lives as long as its login.
    settings.idleExit = std::nullopt;
    settings.clock = std::move(clock);
    return settings;
}

}  // namespace

std::filesystem::path AfterLoginWorkerControlServer::socketPath(const files::UserEnvironment& environment) {
    return ipc::serviceLocation(std::string(AfterLoginServiceConfiguration::socketServiceName), environment).socketPath;
}

std::shared_ptr<AfterLoginWorkerControlServer> AfterLoginWorkerControlServer::create(
    std::shared_ptr<AfterLoginWorker> worker, WorkerXPCHandler::Network network, runtime::Clock clock,
    asio::any_io_executor executor, const std::filesystem::path& socketPath) {
    // The clock is copied here because the next line moves it away; in the other order Shared
    // would receive a moved-from clock.
    auto shared = std::make_shared<Shared>(std::move(worker), std::move(network), clock, executor);
    ipc::LocalServerSettings settings = controlServerSettings(std::move(clock));
    files::OwnedDescriptor listening = ipc::listenReplacingStaleSocket(socketPath);
    auto server = ipc::LocalSocketServer::make(executor, std::move(listening), socketPath, std::move(settings),
                                               admission(shared));
    // std::make_shared cannot reach the private constructor, hence the plain new.
    return std::shared_ptr<AfterLoginWorkerControlServer>(
        new AfterLoginWorkerControlServer(std::move(shared), std::move(server)));
}

AfterLoginWorkerControlServer::AfterLoginWorkerControlServer(std::shared_ptr<Shared> shared,
                                                             std::shared_ptr<ipc::LocalSocketServer> server)
    : shared_(std::move(shared)), listener_(Listener{std::move(server), {}, false, false}) {}

AfterLoginWorkerControlServer::~AfterLoginWorkerControlServer() { invalidate(); }

void AfterLoginWorkerControlServer::activate() {
    // Checking the flags and storing the task share one lock: a concurrent invalidate() either
    // comes first and makes this return, or comes later and finds the task to cancel.
    listener_.withLock([&](Listener& listener) {
        if (listener.active || listener.invalidated) return;
        listener.active = true;
        listener.serving = runtime::spawn(shared_->executor, listener.server->run());
    });
}

void AfterLoginWorkerControlServer::invalidate() {
    runtime::Task<void> serving = listener_.withLock([](Listener& listener) {
        listener.invalidated = true;
        return listener.serving;
    });
    // Cancelling the serving task closes the listener and every connection
    // the socket layer still holds; its handlers run here, outside the lock.
    serving.cancel();
    shared_->connections.invalidateAll();
}

ipc::LocalSocketServer::Admission AfterLoginWorkerControlServer::admission(std::shared_ptr<Shared> shared) {
    // Captures Shared and not the server, which owns the socket server holding this closure;
    // capturing the server would make an ownership cycle.
    return [shared = std::move(shared)](std::shared_ptr<ipc::ServedConnection> connection) {
        return admit(shared, std::move(connection));
    };
}

std::optional<ipc::ConnectionHandlers> AfterLoginWorkerControlServer::admit(
    const std::shared_ptr<Shared>& shared, std::shared_ptr<ipc::ServedConnection> connection) {
    // From here a slot is owed: a refused insert below returns it directly, an admitted connection
    // returns it in its ended handler.
    if (!shared->budget.beginConnection()) return std::nullopt;
    auto handler =
        WorkerXPCHandler::create({shared->worker, shared->network, [shared] { return shared->budget.beginRequest(); },
                                  [shared] { shared->budget.endRequest(); }, currentRegistrationPolicyRevision(),
                                  currentExecutableBuildNumber(), shared->executor});
    std::optional<UUID> id = shared->connections.insert(WorkerConnectionInvalidator(connection));
    if (!id) {
        // Invalidated meanwhile: the slot goes back at once.
        shared->budget.endConnection();
        return std::nullopt;
    }
    runtime::Task<void> lifetime = runtime::spawn(shared->executor, expire(shared, *id, shared->clock));
    ipc::ConnectionHandlers handlers;
    handlers.request = [handler, connection](std::uint32_t number, std::string document) {
        handler->request(std::move(document), controlServerReplyTo(connection, number));
    };
    // Needs no handler: the document was never read, so the request number is enough to refuse it.
    handlers.oversizedRequest = [connection](std::uint32_t number) {
        WorkerXPCHandler::refuse(controlServerReplyTo(connection, number));
    };
    // Gives back what admit() took. A connection closed after 2 seconds frees its slot then, and
    // its timer does not wait out the remaining 4.
    handlers.ended = [shared, id = *id, lifetime] {
        lifetime.cancel();
        shared->connections.remove(id);
        shared->budget.endConnection();
    };
    return handlers;
}

// Holds Shared weakly while asleep, so a pending timer does not prolong its life. It only
// invalidates the connection and leaves the slot to the ended handler; releasing it here too would
// count one connection's end twice.
asio::awaitable<void> AfterLoginWorkerControlServer::expire(std::weak_ptr<Shared> weak, UUID id, runtime::Clock clock) {
    auto sleeping = clock.sleep(connectionLifetime);
    co_await std::move(sleeping);
    if (auto shared = weak.lock()) shared->connections.invalidate(id);
}

}  // namespace vantely
