#include <functional>
#include <utility>

#include "Platform/Runtime/MainActor.hpp"
#include "VantelyUI/Qt/PreviewRemoteDesktopExperience.hpp"

namespace vantely {

runtime::asio::awaitable<void> PreviewRemoteDesktopExperience::runOnMainActor(std::function<void()> step) {
    // The preview's state lives on the main actor; the step completes there
    // without waiting for anything.
    return runtime::MainActor::run([step = std::move(step)]() -> runtime::asio::awaitable<void> {
        step();
        co_return;
    });
}

}  // namespace vantely
