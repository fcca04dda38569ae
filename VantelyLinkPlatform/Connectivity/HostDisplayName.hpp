#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The name this host shows to its owner's devices and to guests: the
// machine's pretty host name as systemd-hostnamed keeps it (PRETTY_HOSTNAME
// in /etc/machine-info), else the kernel's host name, else "Mac". A name that
// is not UTF-8 counts as none. Only the first maximumMachineInfoLength bytes
// of the file are ever read; a longer file, or one that is not a regular
// file, counts as absent.

namespace vantely {

/// Where the host's names come from; tests replace both.
struct HostNameSources {
    static constexpr std::size_t maximumMachineInfoLength = 4096;

    std::filesystem::path machineInfo = "/etc/machine-info";
    /// The kernel's host name (gethostname); empty when it has none.
    std::function<std::string()> systemHostName;

    /// The machine's own files and gethostname().
    static HostNameSources system();
};

/// The name used when the host has none of its own.
inline constexpr std::string_view fallbackHostDisplayName = "Mac";

/// The host's display name; never empty, never fails.
std::string hostDisplayName(const HostNameSources& sources = HostNameSources::system());

/// PRETTY_HOSTNAME of machine-info text in its environment-file form (one
/// KEY=VALUE a line, values optionally quoted, the last assignment winning);
/// nothing when absent or empty.
std::optional<std::string> prettyHostName(std::string_view machineInfo);

}  // namespace vantely
