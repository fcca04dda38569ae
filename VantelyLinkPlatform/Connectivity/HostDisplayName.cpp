/*
 * Tries the name sources in turn, where a source that gives nothing usable yields an empty
 * optional and lets hostDisplayName go on to the next. The machine-info text is read whole under a
 * size bound, split into lines, and its value trimmed and unquoted before the result is checked as
 * UTF-8. Nothing is kept between calls, so each call reads the sources again.
 */
#include "VantelyLinkPlatform/Connectivity/HostDisplayName.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "Platform/Files/OwnedDescriptor.hpp"
#include "Platform/Text/Unicode.hpp"

namespace vantely {
namespace {

// The carriage return is included so that lines ending in CRLF parse like the others.
constexpr std::string_view hostNameWhitespace = " \t\r";

std::string_view hostNameTrimmed(std::string_view text) {
    auto first = text.find_first_not_of(hostNameWhitespace);
    if (first == std::string_view::npos) return {};
    auto last = text.find_last_not_of(hostNameWhitespace);
    return text.substr(first, last - first + 1);
}

/// An environment-file value: single quotes keep everything literally;
/// double quotes and bare values take the character after a backslash as it is.
std::string hostNameUnquoted(std::string_view value) {
    // The size check keeps a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'')
        return std::string(value.substr(1, value.size() - 2));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    std::string unescaped;
    unescaped.reserve(value.size());
    for (std::size_t index = 0; index < value.size(); ++index) {
        if (value[index] == '\\' && index + 1 < value.size()) ++index;
        unescaped.push_back(value[index]);
    }
    return unescaped;
}

/// The file's whole text when it is a regular file of at most `limit` bytes.
std::optional<std::string> readMachineInfo(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is then checked
    // on the open descriptor, so it describes the very file being read.
    files::OwnedDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    struct stat status {};
    if (!file.isOpen() || ::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    // One byte past the limit tells a file that is too long from one that just fits.
    std::string text(limit + 1, '\0');
    std::size_t filled = 0;
    // A read may return less than asked, so this runs until end of file or a full buffer. With a
    // limit of 4096 the buffer holds 4097 bytes: a 4096-byte file passes, a longer one fills it
    // and is refused.
    while (filled < text.size()) {
        ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    if (filled > limit) return std::nullopt;
    text.resize(filled);
    return text;
}

std::optional<std::string> usableHostName(std::optional<std::string> name) {
    if (!name || name->empty() || !text::isValidUTF8(*name)) return std::nullopt;
    return name;
}

}  // namespace

HostNameSources HostNameSources::system() {
    HostNameSources sources;
    sources.systemHostName = [] {
        // Zeroed, with the last byte withheld from the call, so the name is terminated even if it
        // was truncated.
        char name[HOST_NAME_MAX + 1] = {};
        if (::gethostname(name, sizeof(name) - 1) != 0) return std::string();
        return std::string(name);
    };
    return sources;
}

std::optional<std::string> prettyHostName(std::string_view machineInfo) {
    std::optional<std::string> found;
    while (!machineInfo.empty()) {
        auto end = machineInfo.find('\n');
        std::string_view line = hostNameTrimmed(machineInfo.substr(0, end));
        // Advances before the checks below, since their `continue` would otherwise repeat the same
        // line forever.
        machineInfo = end == std::string_view::npos ? std::string_view() : machineInfo.substr(end + 1);
        auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || line.front() == ';' || equals == std::string_view::npos) continue;
        if (hostNameTrimmed(line.substr(0, equals)) != "PRETTY_HOSTNAME") continue;
        // Trimming comes before unquoting, so spaces inside quotes survive. A later empty
        // assignment also replaces an earlier name, and the result is then none.
        found = hostNameUnquoted(hostNameTrimmed(line.substr(equals + 1)));
    }
    if (found && found->empty()) return std::nullopt;
    return found;
}

std::string hostDisplayName(const HostNameSources& sources) {
    auto text = readMachineInfo(sources.machineInfo, HostNameSources::maximumMachineInfoLength);
    if (auto pretty = usableHostName(text ? prettyHostName(*text) : std::nullopt)) return *pretty;
    // A default-built HostNameSources has no function here, and calling an empty std::function
    // would throw.
    if (auto system = usableHostName(sources.systemHostName ? sources.systemHostName() : std::string())) return *system;
    return std::string(fallbackHostDisplayName);
}

}  // namespace vantely
