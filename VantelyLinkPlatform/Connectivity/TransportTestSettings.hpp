#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "VantelyAccessClient/Records/TransportTestPolicy.hpp"

namespace vantely {

/// Where the user's transport test policy is kept, as a pair of closures: the
/// settings screen saves through it, everything else only loads, and a
/// reader takes TransportTestPolicy::defaultPolicy() (both direct routes on)
/// whenever `load` throws.
///
/// The file holds one JSON object, {"directTCP":…,"directUDP":…}, both keys
/// required and others ignored, at most 1024 bytes. Its folder is one of the
/// program's (files::PrivateDirectory: the user's, closed to others, made
/// 0700 when missing) and the file is written whole (files::replaceFile,
/// 0600), so a reader finds the old policy or the new one, and concurrent
/// saves leave the last. The closures keep only the file's place and may run
/// on any thread; both block for their file work.
struct TransportTestSettings {
    /// The largest settings file read.
    static constexpr std::size_t maximumLength = 1024;
    static constexpr std::string_view fileName = "transport-tests.json";

    /// The stored policy; the default one when there is no file. Throws
    /// std::system_error for a file or folder that cannot be read (EFBIG,
    /// std::errc::file_too_large, for one over 1024 bytes) and
    /// coding::DecodingError for content that is no policy (an empty file
    /// among them); never a part of a policy.
    std::function<TransportTestPolicy()> load;
    /// Replaces the stored policy, making the folder when missing. Throws
    /// std::system_error when the folder or file cannot be written, the
    /// stored policy then as before.
    std::function<void(const TransportTestPolicy&)> save;

    TransportTestSettings(std::function<TransportTestPolicy()> load,
                          std::function<void(const TransportTestPolicy&)> save);
    /// Bound to `name` in `folder`.
    TransportTestSettings(files::PrivateDirectory folder, std::string name);
    /// Bound to the file at `file`: its folder is the program's, the folders
    /// above it are taken as they are.
    explicit TransportTestSettings(const std::filesystem::path& file);

    /// "transport-tests.json" in the program's data folder,
    /// `$XDG_DATA_HOME/vantely-link/` (files::userDirectory). Without a data
    /// folder (no HOME for its default) both closures throw that error.
    static TransportTestSettings live(const files::UserEnvironment& environment = files::UserEnvironment::ofProcess());
};

}  // namespace vantely
