/*
 * Wraps the worker client in a set of closures, so that their user needs no knowledge of the
 * client. Each closure that calls the client co-owns it, keeping it alive for as long as the
 * closure exists.
 */
#include "VantelyLinkPlatform/Worker/AfterLoginWorkerControls.hpp"

#include <utility>

#include "VantelyLinkPlatform/Worker/AfterLoginWorkerClient.hpp"
#include "VantelyLinkPlatform/Worker/BackgroundItemRegistration.hpp"

namespace vantely {

namespace asio = runtime::asio;

AfterLoginWorkerControls AfterLoginWorkerControls::forClient(std::shared_ptr<AfterLoginWorkerClient> client,
                                                             std::function<void()> openLoginItems) {
    // An empty function selects the live opener, so the returned closure can always be called.
    if (!openLoginItems) openLoginItems = [] { openAfterLoginItems(); };
    return {
        .inspect = [client] { return client->inspect(); },
        .enable = [client]() -> asio::awaitable<void> {
            // The snapshot is the client's business; the model inspects again.
            auto enabling = client->tracedEnable();
            // Only the snapshot is dropped; a failure still reaches whoever awaits this closure.
            co_await std::move(enabling);
        },
        .pause = [client]() -> asio::awaitable<void> {
            auto pausing = client->tracedPause();
            co_await std::move(pausing);
        },
        .openLoginItems = std::move(openLoginItems),
        .reconcileInstallation = [client] { return client->reconcileInstallation(); },
    };
}

}  // namespace vantely
