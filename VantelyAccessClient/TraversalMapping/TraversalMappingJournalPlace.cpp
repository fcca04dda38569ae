/*
 * Decides where a process keeps its mapping journal, from its name and its command line. The name
 * becomes an identifier and then a folder name, the arguments choose a file below that folder, and
 * the place joins both under the user's data folder. The last two functions read the name and the
 * arguments of the running process as input for this.
 */
#include "VantelyAccessClient/TraversalMapping/TraversalMappingJournalPlace.hpp"

#include <errno.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <iterator>

#include "Platform/Text/Unicode.hpp"

namespace vantely {
namespace {

constexpr std::size_t nameComponentScalars = 128;
constexpr std::size_t commandLineLimit = 1 << 20;

// Plain ranges rather than the C library's classification, whose answer depends on the locale: the
// folder name must come out the same in each run.
bool isASCIIAlphanumeric(unsigned char byte) {
    return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool hasArgument(const std::vector<std::string>& arguments, std::string_view argument) {
    return std::find(arguments.begin(), arguments.end(), argument) != arguments.end();
}

}  // namespace

std::string traversalMappingIdentifier(std::string_view processName) {
    if (processName == "vantely-link") return std::string(traversalApplicationIdentifier);
    return std::string(processName);
}

std::string traversalMappingNameComponent(std::string_view identifier) {
    std::string component;
    if (const auto scalars = text::scalars(identifier)) {
        // The limit counts scalars, not bytes, so a character of several bytes is never cut in
        // half. As dots are replaced too, "com.quenvik.vantely.link" becomes
        // "com_quenvik_vantely_link".
        for (std::size_t index = 0; index < scalars->size() && index < nameComponentScalars; ++index) {
            const char32_t scalar = (*scalars)[index];
            if (text::isAlphanumeric(scalar))
                text::appendUTF8(component, scalar);
            else
                component += '_';
        }
        return component;
    }
    // Not UTF-8 (a process name is bytes): nothing but ASCII is kept.
    for (std::size_t index = 0; index < identifier.size() && index < nameComponentScalars; ++index) {
        const auto byte = static_cast<unsigned char>(identifier[index]);
        component += isASCIIAlphanumeric(byte) ? static_cast<char>(byte) : '_';
    }
    return component;
}

std::filesystem::path traversalMappingJournalFile(const std::vector<std::string>& arguments) {
    if (hasArgument(arguments, "--network-benchmark")) return std::filesystem::path("command-line") / "journal.json";
    if (hasArgument(arguments, "--after-login-worker")) return "journal.json";
    return std::filesystem::path("foreground") / "journal.json";
}

TraversalMappingJournalPlace TraversalMappingJournalPlace::of(const files::UserEnvironment& environment,
                                                              std::string_view identifier,
                                                              const std::vector<std::string>& arguments) {
    const auto file = traversalMappingJournalFile(arguments);
    auto directory = files::userDirectory(files::UserDirectory::data, environment) / "TraversalMappings" /
                     traversalMappingNameComponent(identifier);
    // For "foreground/journal.json" the folder gains "foreground" and the file name is
    // "journal.json"; a bare "journal.json" has no parent, and the folder stays the identifier's
    // own.
    if (file.has_parent_path()) directory = directory / file.parent_path();
    return {std::move(directory), file.filename().string()};
}

std::string currentProcessName() { return program_invocation_short_name; }

std::vector<std::string> currentProcessArguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    if (!file) return {};
    // Files under /proc report a size of 0, so the buffer cannot be sized from the file and takes
    // the limit instead.
    std::string contents(commandLineLimit, '\0');
    file.read(contents.data(), static_cast<std::streamsize>(contents.size()));
    // A command line shorter than the buffer ends the read in a failed state, which is expected
    // here; the count of bytes read is what matters.
    contents.resize(static_cast<std::size_t>(file.gcount()));
    std::vector<std::string> arguments;
    std::size_t start = 0;
    while (start < contents.size()) {
        // A zero byte ends each argument, so "a", 0, 0, "b", 0 gives "a", an empty argument and
        // "b". Text cut off at the limit has no such byte and runs to the end.
        auto end = contents.find('\0', start);
        if (end == std::string::npos) end = contents.size();
        arguments.emplace_back(contents, start, end - start);
        start = end + 1;
    }
    return arguments;
}

}  // namespace vantely
