/*
 * Drives a worker through start, pause and stop in a temporary folder, with storage, signer and
 * transport replaced by stubs. The entry point checks the runtime folder, then runs one coroutine
 * on a private io_context in the calling thread, while the worker is given the traversal executor.
 * The coroutine's snapshot or exception comes back through a future. The guard that deletes the
 * folder is declared before the context and the future, so it is destroyed after them.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerSmokeTest.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <filesystem>
#include <system_error>

#include "Platform/Core/Random.hpp"
#include "Platform/Core/UUID.hpp"
#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyAccessClient/Gateway/HostAccessAuthority.hpp"
#include "VantelyAccessClient/Gateway/HostGateway.hpp"
#include "VantelyAccessClient/Transport/GatewayError.hpp"
#include "VantelyLinkPlatform/NativeSharing/LoopbackRFBConnection.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginIntentFileStore.hpp"
#include "VantelyLinkPlatform/Worker/AfterLoginPrivateFiles.hpp"

namespace vantely {
namespace {

// Being noreturn, it lets the stubs below end without producing the value their return type
// promises.
[[noreturn]] void smokeClosed() { throw GatewayFailure(GatewayError::closed); }

/// Storage, signer and transport that refuse everything: the smoke test
/// touches no keychain and no service.
HostAccessAuthority::Dependencies smokeDependencies() {
    // Reads succeed and find nothing, a null bundle and an empty list; the two closures that take
    // a bundle throw.
    PairingPersistence storage(
        []() -> runtime::asio::awaitable<std::optional<GroupBundle>> { co_return std::nullopt; },
        [](GroupBundle) -> runtime::asio::awaitable<void> {
            // The co_return after this is never reached, but it makes the lambda a coroutine, so
            // the failure surfaces when awaited and not at the call.
            smokeClosed();
            co_return;
        },
        []() -> runtime::asio::awaitable<std::vector<GroupBundle>> { co_return std::vector<GroupBundle>{}; },
        [](GroupBundle) -> runtime::asio::awaitable<void> {
            smokeClosed();
            co_return;
        });
    // Without a co_return these are plain functions: they throw at the call itself, before there
    // is an awaitable. The transport stub does the same.
    PairingSigner signer{[]() -> runtime::asio::awaitable<PairingDevice> { smokeClosed(); },
                         [](Bytes) -> runtime::asio::awaitable<Bytes> { smokeClosed(); }};
    PairingTransport transport{[](PairingCommand) -> runtime::asio::awaitable<PairingReply> { smokeClosed(); }};
    return {std::move(signer),
            std::move(storage),
            std::move(transport),
            HostAccessClock::live(),
            [] { return UUID::random(); },
            [] { return randomBytes(32); }};
}

/// The smoke test's steps on its folder's store.
runtime::asio::awaitable<AfterLoginWorkerSnapshot> smokeRun(AfterLoginIntentFileStore store) {
    const auto executor = traversalExecutor();
    // Declared before the worker, so the lock outlasts this coroutine's reference to it, also when
    // a step throws.
    const auto lock = store.takeWorkerLock();
    auto authority = HostAccessAuthority::create(executor, smokeDependencies());
    auto gateway =
        HostGateway::create(authority, LoopbackRFBConnection::connector(), HostAccessClock::live(), executor);
    auto worker = AfterLoginWorker::create(gateway, AfterLoginNetworking::unavailable(), store.intentStore(),
                                           HostAccessClock::live(), executor);
    auto starting = worker->start();
    co_await std::move(starting);
    // A coroutine cannot co_await inside a catch handler, so the failure is kept here, the worker
    // is stopped, and only then is it rethrown.
    std::exception_ptr failure;
    try {
        auto pausing = worker->setEnabled(false);
        co_await std::move(pausing);
    } catch (...) {
        failure = std::current_exception();
    }
    // Read before the stop, so the caller sees the state the pause left and not the stopped one.
    const auto snapshot = worker->snapshot();
    auto stopping = worker->stop();
    co_await std::move(stopping);
    if (failure) std::rethrow_exception(failure);
    co_return snapshot;
}

}  // namespace

AfterLoginWorkerSnapshot runAfterLoginWorkerSmokeTest(const files::UserEnvironment& environment) {
    const auto runtime = files::userDirectory(files::UserDirectory::runtime, environment);
    // The runtime folder must pass the worker's own check before anything is made in it.
    openAfterLoginRuntimeFolder(runtime);
    const auto folder = runtime / ("vantely-worker-smoke-" + UUID::random().uppercaseText());
    // Removal reports its errors through the error code, since a throw from a destructor during
    // unwinding would end the process.
    struct RemovedAtEnd {
        std::filesystem::path folder;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        }
    } removed{folder.path()};
    runtime::asio::io_context context;
    auto running = runtime::asio::co_spawn(context, smokeRun(AfterLoginIntentFileStore::inFolder(folder)),
                                           runtime::asio::use_future);
    // Nothing else drives the context, so it must run before the future is read: get() first would
    // block for ever. get() then returns the snapshot or rethrows the coroutine's exception.
    context.run();
    return running.get();
}

}  // namespace vantely
