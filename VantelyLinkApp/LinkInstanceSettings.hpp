#pragma once

#include <filesystem>
#include <string_view>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/Runtime/Asio.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely {

/// The window role's socket, `app.sock` beside the program's other local
/// services, and its instance lock `app.lock`.
inline constexpr std::string_view linkInstanceServiceName = "app";

/// What the window role's single-instance hand-off needs of its process.
struct LinkInstanceSettings {
    /// Where the runtime directory is.
    files::UserEnvironment environment;
    /// The program both ends must be running, resolved with realpath.
    std::filesystem::path executable;
    /// Where the listener's sockets run: never the interface's loop.
    runtime::asio::any_io_executor socketExecutor;
    runtime::Clock clock;

    /// This process's environment and executable, the runtime's background
    /// executor for the sockets and the continuous clock.
    static LinkInstanceSettings live();
};

}  // namespace vantely
