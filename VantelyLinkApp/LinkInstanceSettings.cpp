#include "VantelyLinkApp/LinkInstanceSettings.hpp"

#include <utility>

#include "Platform/Runtime/BackgroundExecutors.hpp"

namespace vantely {

LinkInstanceSettings LinkInstanceSettings::live() {
    std::filesystem::path executable;
    try {
        executable = std::filesystem::canonical("/proc/self/exe");
    } catch (const std::filesystem::filesystem_error&) {
        // Left empty, no peer can match it: nothing is forwarded or delivered.
    }
    return {files::UserEnvironment::ofProcess(), std::move(executable), traversalExecutor(),
            runtime::Clock::continuous()};
}

}  // namespace vantely
