#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"

#include "Platform/Runtime/Task.hpp"
#include "Platform/Runtime/TaskCancellation.hpp"
#include "VantelyAccessClient/Routes/DirectSystemPath.hpp"

namespace vantely {

namespace asio = runtime::asio;

DirectNetworkPolicy DirectNetworkPolicy::system() {
    // The system path never reports a change: its lease stays current until closed.
    return DirectNetworkPolicy{[](std::function<void()>) -> asio::awaitable<DirectPathLease> {
        auto token = co_await runtime::currentCancellation();
        if (token.isCancelled()) runtime::throwTaskCancellation();
        co_return DirectSystemPath::create()->lease();
    }};
}

}  // namespace vantely
