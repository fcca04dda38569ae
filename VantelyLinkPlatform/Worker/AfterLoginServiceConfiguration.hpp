#pragma once

#include <filesystem>
#include <string_view>

// The fixed names of the worker's control service, shared by the worker that
// serves it, the application that calls it and the login item that starts it.

namespace vantely {

struct AfterLoginServiceConfiguration {
    /// The service's identity; the login item's unit and autostart files are
    /// named after it.
    static constexpr std::string_view machServiceName = "com.quenvik.vantely.link.after-login";
    /// The login item's name, before the suffix of its kind (".service" for
    /// the systemd user unit, ".desktop" for the autostart file).
    static constexpr std::string_view plistName = "com.quenvik.vantely.link.after-login";
    /// The local service name: its socket is "after-login.sock" in the
    /// runtime folder (Platform/IPC's serviceLocation).
    static constexpr std::string_view socketServiceName = "after-login";

    /// What both ends demand of each other: the application and the worker
    /// are one program, so a peer must run the executable this process runs
    /// (the resolved /proc/self/exe), under the same user. Throws
    /// std::filesystem::filesystem_error when the link cannot be resolved.
    static std::filesystem::path expectedPeerExecutable();
};

}  // namespace vantely
