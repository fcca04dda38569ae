#pragma once

#include <filesystem>
#include <optional>

#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/Runtime/Clock.hpp"

namespace vantely {

/// The socket server's settings for the mapping service, whose clients run
/// `expectedPeerExecutable`: commands up to `maximumCommandBytes` are read,
/// longer ones up to `maximumDrainedCommandBytes` drained and answered as
/// invalid, anything longer ends the connection, and so does a command not
/// complete within its deadline on `clock`.
struct MappingServerSettings {
    /// Beyond this a request is no mistake to answer but a broken client.
    static constexpr std::size_t maximumDrainedCommandBytes = 65536;

    static ipc::LocalServerSettings make(std::filesystem::path expectedPeerExecutable,
                                         std::optional<runtime::Clock::duration> idleExit, runtime::Clock clock);
};

}  // namespace vantely
