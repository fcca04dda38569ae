/*
 * Joins the user's data folder, a fixed folder, the role's name and a file name into the journal's
 * path.
 */
#include "VantelyLinkMapping/JournalLocation.hpp"

#include <string>

#include "Platform/Core/Enumeration.hpp"

namespace vantely {

files::PrivateDirectory journalDirectory(MappingClientRole role, const files::UserEnvironment& environment) {
    // The text of caseName becomes a folder name; changing it leaves an existing journal unread.
    return files::userDirectory(files::UserDirectory::data, environment) / "PortMapping" / std::string(caseName(role));
}

std::filesystem::path journalURL(MappingClientRole role, const files::UserEnvironment& environment) {
    return journalDirectory(role, environment).path() / "journal.json";
}

}  // namespace vantely
