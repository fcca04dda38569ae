/*
 * Turns the texts of a process's /proc status and stat files into a ServerProcess, without reading
 * /proc itself. Each text has its own parser and both must succeed, so a malformed field yields
 * nothing rather than a half-filled record. The executable fields keep their defaults here, for
 * the caller to fill.
 */
#include <charconv>
#include <string_view>

#include "Platform/ScreenSharing/ServerEnd.hpp"

namespace vantely::screensharing {
namespace {

/// A whole decimal field, nothing before or after it.
template <class Number>
std::optional<Number> wholeDecimal(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first non-digit without an error, so "12x" is caught only by the end
    // check; a number too large for the type sets error.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct RealAndEffectiveUID {
    uid_t real = 0;
    uid_t effective = 0;
};

/// The "Uid:" line of /proc/PID/status: real, effective, saved and file-system
/// uids, tab-separated. Exactly one such line, or the text is not trusted.
std::optional<RealAndEffectiveUID> uidsFromStatus(std::string_view status) {
    constexpr std::string_view label = "Uid:";
    std::optional<std::string_view> found;
    while (!status.empty()) {
        std::size_t newline = status.find('\n');
        std::string_view line = status.substr(0, newline);
        // npos + 1 wraps to 0, so without this case a last line lacking its newline would be taken
        // again and the loop might not end.
        status = newline == std::string_view::npos ? std::string_view() : status.substr(newline + 1);
        if (!line.starts_with(label)) continue;
        if (found) return std::nullopt;
        found = line.substr(label.size());
    }
    if (!found) return std::nullopt;
    std::string_view fields = *found;
    std::optional<uid_t> uids[2];
    // "\t1000\t0\t0\t0" gives real 1000 and effective 0; the two later fields are not looked at.
    for (auto& uid : uids) {
        std::size_t start = fields.find_first_not_of(" \t");
        if (start == std::string_view::npos) return std::nullopt;
        fields = fields.substr(start);
        std::size_t end = fields.find_first_of(" \t");
        uid = wholeDecimal<uid_t>(fields.substr(0, end));
        if (!uid) return std::nullopt;
        fields = end == std::string_view::npos ? std::string_view() : fields.substr(end);
    }
    return RealAndEffectiveUID{*uids[0], *uids[1]};
}

/// Field 3 of /proc/PID/stat, "PID (COMM) STATE ...". The command name may
/// hold anything, ")" and spaces too, so the state follows the last ")".
std::optional<char> stateFromStat(pid_t pid, std::string_view stat) {
    std::size_t open = stat.find(" (");
    // An empty optional never equals pid, so this refuses an unreadable number as well as another
    // process's text.
    if (open == std::string_view::npos || wholeDecimal<pid_t>(stat.substr(0, open)) != pid) return std::nullopt;
    std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos || close < open) return std::nullopt;
    std::string_view rest = stat.substr(close + 1);
    // For "7 (a) b) S 1" the rest is " S 1": a space on each side shows that the state is a single
    // character.
    if (rest.size() < 3 || rest[0] != ' ' || rest[2] != ' ') return std::nullopt;
    char state = rest[1];
    if (!((state >= 'A' && state <= 'Z') || (state >= 'a' && state <= 'z'))) return std::nullopt;
    return state;
}

}  // namespace

std::optional<ServerProcess> processFromStatus(pid_t pid, const std::string& status, const std::string& stat) {
    std::optional<RealAndEffectiveUID> uids = uidsFromStatus(status);
    std::optional<char> state = stateFromStat(pid, stat);
    if (!uids || !state) return std::nullopt;
    ServerProcess process;
    process.pid = pid;
    process.realUID = uids->real;
    process.effectiveUID = uids->effective;
    process.state = *state;
    return process;
}

}  // namespace vantely::screensharing
