#pragma once

// A blocking client connection to a Unix stream socket, made by hand where a
// test must meet a listener below any protocol: whether one answers, who it
// is, or raw bytes.

#include <sys/socket.h>
#include <sys/un.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Platform/Files/OwnedDescriptor.hpp"

namespace vantely::testing {

/// The connected socket to `path`; nothing when no listener accepts there
/// (or the path does not fit a socket address).
inline std::optional<files::OwnedDescriptor> connectUnixSocket(const std::filesystem::path& path) {
    const std::string text = path.string();
    sockaddr_un address{};
    if (text.size() >= sizeof address.sun_path) return std::nullopt;
    address.sun_family = AF_UNIX;
    text.copy(address.sun_path, text.size());
    files::OwnedDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket.isOpen() || ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return std::nullopt;
    return socket;
}

}  // namespace vantely::testing
