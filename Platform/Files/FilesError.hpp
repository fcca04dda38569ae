#pragma once

#include <system_error>
#include <type_traits>

namespace vantely::files {

/// Why a folder of the program's cannot be used, besides the errno values
/// of the calls that look for it.
enum class FilesError {
    /// HOME is unset or not absolute, so the data, state and cache folders
    /// have no default.
    noHomeDirectory = 1,
    /// XDG_RUNTIME_DIR is unset or not absolute; the runtime folder has no
    /// fallback.
    noRuntimeDirectory,
    /// Owned by another user, or open to the group or to others.
    notPrivate,
    /// A symbolic link where a folder of the program's belongs.
    symbolicLink,
    /// Larger than the program reads of a file of its kind.
    tooLarge,
};

const std::error_category& filesErrorCategory();
std::error_code make_error_code(FilesError error);

}  // namespace vantely::files

template <>
struct std::is_error_code_enum<vantely::files::FilesError> : std::true_type {};
