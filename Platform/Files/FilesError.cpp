/*
 * Gives the FilesError values a place in std::error_code, so they can be thrown in a
 * std::system_error just as errno values are. make_error_code pairs a value with the category
 * object, whose message() supplies the text.
 */
#include "Platform/Files/FilesError.hpp"

#include <string>

namespace vantely::files {
namespace {

class FilesErrorCategory final : public std::error_category {
public:
    const char* name() const noexcept override { return "files"; }
    std::string message(int value) const override {
        switch (static_cast<FilesError>(value)) {
        case FilesError::noHomeDirectory: return "HOME is not set to an absolute path";
        case FilesError::noRuntimeDirectory: return "XDG_RUNTIME_DIR is not set to an absolute path";
        case FilesError::notPrivate: return "not a folder of this user closed to others";
        case FilesError::symbolicLink: return "a symbolic link where a folder belongs";
        case FilesError::tooLarge: return "larger than a file of its kind may be";
        }
        // An error_code can pair any int with this category, so a number that is no enumerator,
        // such as 0, ends here.
        return "unknown files error";
    }
};

}  // namespace

const std::error_category& filesErrorCategory() {
    // Categories compare by address, so all callers must get this one object.
    static const FilesErrorCategory category;
    return category;
}

std::error_code make_error_code(FilesError error) { return {static_cast<int>(error), filesErrorCategory()}; }

}  // namespace vantely::files
