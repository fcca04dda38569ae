#pragma once

#include <filesystem>

#include "Platform/Files/PrivateDirectory.hpp"
#include "Platform/Files/UserDirectories.hpp"
#include "VantelyLinkMappingProtocol/MappingClientRole.hpp"

// Where each client role keeps its mapping journal: a folder of its own in
// the program's data folder, so the application and its worker never share
// one, and a journal outlives the processes that wrote it.

namespace vantely {

/// "PortMapping/<role>" in the program's data folder. Throws as files::userDirectory
/// (FilesError::noHomeDirectory) when neither XDG_DATA_HOME nor HOME is absolute.
files::PrivateDirectory journalDirectory(MappingClientRole role, const files::UserEnvironment& environment);

/// "journal.json" in journalDirectory; throws as it does.
std::filesystem::path journalURL(MappingClientRole role, const files::UserEnvironment& environment);

}  // namespace vantely
