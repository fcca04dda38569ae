#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Files/UserDirectories.hpp"

// Where a process keeps the journal of the router mappings it makes for its
// own traversal sockets: one folder per program identifier under the data
// folder, and in it one journal per role, so that a benchmark run from the
// command line never waits for the application's lock, while a second copy
// of one program is refused it.

namespace vantely {

/// The identifier of the application: what the `vantely-link` executable
/// runs under.
inline constexpr std::string_view traversalApplicationIdentifier = "com.quenvik.vantely.link";

/// The identifier of a process named `processName`: the application's in the
/// `vantely-link` executable, its own name in any other (tests, benchmarks).
std::string traversalMappingIdentifier(std::string_view processName);

/// The identifier as a folder name: each letter, mark and number kept, any
/// other scalar "_" (a byte of malformed UTF-8 counts as one), at most 128.
std::string traversalMappingNameComponent(std::string_view identifier);

/// The journal's path inside the identifier's folder, by exact arguments:
/// "command-line/journal.json" with "--network-benchmark" (tested first),
/// "journal.json" with "--after-login-worker", else "foreground/journal.json".
std::filesystem::path traversalMappingJournalFile(const std::vector<std::string>& arguments);

/// The journal of a process: its folder, private as all of ours, and the file in it.
struct TraversalMappingJournalPlace {
    files::PrivateDirectory directory;
    std::string fileName;

    std::filesystem::path path() const { return directory.path() / fileName; }

    /// "vantely-link/TraversalMappings/<name component>/" under the data
    /// folder, then the file the arguments choose.
    static TraversalMappingJournalPlace of(const files::UserEnvironment& environment, std::string_view identifier,
                                           const std::vector<std::string>& arguments);
};

/// This process's name (`program_invocation_short_name`).
std::string currentProcessName();

/// This process's arguments, the program's name first, from /proc/self/cmdline
/// (at most its first 1 MiB); nothing when it cannot be read.
std::vector<std::string> currentProcessArguments();

}  // namespace vantely
