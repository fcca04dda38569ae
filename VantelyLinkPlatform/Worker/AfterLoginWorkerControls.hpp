#pragma once

#include <functional>
#include <memory>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyLinkPlatform/Diagnostics/AfterLoginServiceState.hpp"

// What the application's persistent-access model calls, and all it calls,
// to drive persistent access: a record of closures, so previews and tests
// can stand in for the worker client. Every closure may be called from any
// thread; the client's work runs on the client.

namespace vantely {

class AfterLoginWorkerClient;

struct AfterLoginWorkerControls {
    /// Never fails: failures are the state's problem.
    std::function<runtime::asio::awaitable<AfterLoginServiceState>()> inspect;
    /// Turns persistent access on, inside a diagnostic span of stage workerEnable.
    std::function<runtime::asio::awaitable<void>()> enable;
    /// Turns it off, inside a diagnostic span of stage workerPause.
    std::function<runtime::asio::awaitable<void>()> pause;
    /// Shows the user where the login item is registered; never fails.
    std::function<void()> openLoginItems;
    /// Repairs an outdated worker's registration once per launch; no span.
    std::function<runtime::asio::awaitable<void>()> reconcileInstallation;

    /// Controls acting on `client`, which they keep alive. `openLoginItems`
    /// is the live one unless given.
    static AfterLoginWorkerControls forClient(std::shared_ptr<AfterLoginWorkerClient> client,
                                              std::function<void()> openLoginItems = nullptr);
};

}  // namespace vantely
