#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Bytes.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"

namespace vantely {

/// Where a diagnostic summary takes what it reports of this installation,
/// one closure a source, so tests give their own values. Only
/// `loadTestPolicy` may throw; the summary falls back for each of them.
struct DiagnosticSummarySources {
    /// The program's short version text; absent when the build has none.
    std::function<std::optional<std::string>()> shortVersion;
    /// The program's build number text; absent when the build has none.
    std::function<std::optional<std::string>()> buildVersion;
    /// Major, minor and patch of the running system.
    std::function<std::array<std::int64_t, 3>()> systemVersion;
    /// The system build identifier's raw value as the system reports it,
    /// its terminating zero byte included; absent when it cannot be read.
    std::function<std::optional<Bytes>()> systemBuild;
    /// Whether this build offers guest sharing.
    std::function<bool()> guestSharingEnabled;
    /// SHA-256 of the screen sharing server's executable, 64 lower-case
    /// hexadecimal digits; absent when the executable cannot be read.
    std::function<std::optional<std::string>()> guestServerDigest;
    /// Whether a digest of `guestServerDigest` is of a qualified build.
    std::function<bool(std::string_view digest)> isQualifiedDigest;
    /// The transport test policy in force; throws when it cannot be loaded.
    std::function<TransportTestPolicy()> loadTestPolicy;

    /// This machine: the build's version and number, the kernel's release
    /// and version (uname), the build's beta flag, this program's own
    /// executable (the screen sharing consent front runs inside it) with the
    /// server qualification rule, and the user's stored test settings.
    static DiagnosticSummarySources live();

    /// The first three dotted numbers of a kernel release, missing ones 0:
    /// "6.1.0-18-amd64" gives [6, 1, 0], "6.1-rc2" [6, 1, 0]. A number too
    /// large for its field ends the reading there.
    static std::array<std::int64_t, 3> systemVersionOfRelease(std::string_view release);

    /// SHA-256 of a file's contents as lower-case hexadecimal, read in
    /// bounded pieces; absent when it cannot be opened or read.
    static std::optional<std::string> fileDigest(const std::filesystem::path& file);
};

}  // namespace vantely
