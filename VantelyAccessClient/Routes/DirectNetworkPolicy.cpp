#include "VantelyAccessClient/Routes/DirectNetworkPolicy.hpp"

#include "Platform/Runtime/CancellationCheck.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessClient/Routes/DirectSystemPath.hpp"

namespace vantely {

namespace asio = runtime::asio;

DirectNetworkPolicy DirectNetworkPolicy::system() {
    // The system path never reports a change: its lease stays current until closed.
    return DirectNetworkPolicy{[](std::function<void()>) -> asio::awaitable<DirectPathLease> {
        co_await runtime::throwIfCancelled();
        co_return DirectSystemPath::create()->lease();
    }};
}

}  // namespace vantely
