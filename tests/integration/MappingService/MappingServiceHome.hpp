#pragma once

// The folders of one login as the mapping service sees them: a runtime
// directory (XDG_RUNTIME_DIR) and a data directory (XDG_DATA_HOME) of their
// own for each test, made under /tmp (so another user may be given them) and
// removed with every service still serving there.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/Eventually.hpp"

namespace vantely::testing {

/// Whether `pid` names no running process (an exited one that nobody has
/// reaped yet counts as gone).
inline bool mappingProcessGone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!stat || !std::getline(stat, text)) return true;
    const auto end = text.rfind(')');
    return end == std::string::npos || end + 2 >= text.size() || text[end + 2] == 'Z' || text[end + 2] == 'X';
}

/// The first `limit` bytes of a file of /proc; empty when it cannot be read.
inline std::string mappingProcFile(const std::filesystem::path& path, std::size_t limit) {
    std::ifstream file(path, std::ios::binary);
    std::string text(limit, '\0');
    file.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(file ? limit : static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return text;
}

class MappingServiceHome {
public:
    /// Both folders mode 0700, owned by `owner`.
    explicit MappingServiceHome(uid_t owner = ::geteuid()) {
        std::string pattern = "/tmp/vantely-mapping-XXXXXX";
        if (!::mkdtemp(pattern.data())) throw std::system_error(errno, std::generic_category(), "mkdtemp");
        base_ = pattern;
        // Passable by the owner of the folders inside, which keep others out.
        std::filesystem::permissions(base_, std::filesystem::perms(0711));
        for (const auto& folder : {runtimeDirectory(), dataDirectory()}) {
            if (::mkdir(folder.c_str(), 0700) != 0 || ::chown(folder.c_str(), owner, owner) != 0)
                throw std::system_error(errno, std::generic_category(), "making " + folder);
        }
    }
    ~MappingServiceHome() {
        for (const auto* role : {"app", "worker"}) {
            auto pid = servingPid(role);
            if (!pid) continue;
            ::kill(*pid, SIGKILL);
            eventually([&] { return mappingProcessGone(*pid); }, std::chrono::seconds(10));
        }
        std::error_code ignored;
        std::filesystem::remove_all(base_, ignored);
    }
    MappingServiceHome(const MappingServiceHome&) = delete;
    MappingServiceHome& operator=(const MappingServiceHome&) = delete;

    const std::string& base() const { return base_; }
    std::string runtimeDirectory() const { return base_ + "/run"; }
    std::string dataDirectory() const { return base_ + "/data"; }
    /// The arguments of env(1) that give a process these folders.
    std::vector<std::string> environment() const {
        return {"XDG_RUNTIME_DIR=" + runtimeDirectory(), "XDG_DATA_HOME=" + dataDirectory()};
    }

    std::string serviceDirectory() const { return runtimeDirectory() + "/vantely-link"; }
    std::string socketPath(const std::string& role) const { return serviceDirectory() + "/mapping-" + role + ".sock"; }
    std::string lockPath(const std::string& role) const { return serviceDirectory() + "/mapping-" + role + ".lock"; }
    std::string journalDirectory(const std::string& role) const {
        return dataDirectory() + "/vantely-link/PortMapping/" + role;
    }
    std::string journalPath(const std::string& role) const { return journalDirectory(role) + "/journal.json"; }

    /// The pid the role's instance lock names, while that process serves
    /// here (a pid reused since by another process is nothing).
    std::optional<pid_t> servingPid(const std::string& role) const {
        std::ifstream lock(lockPath(role));
        std::string text;
        if (!lock || !std::getline(lock, text) || text.empty() || text.size() > 9 ||
            text.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        const auto pid = static_cast<pid_t>(std::stol(text));
        if (!servesHere(pid, role)) return std::nullopt;
        return pid;
    }
    /// How many processes serve (or start to serve) `role` here.
    std::size_t serviceProcessCount(const std::string& role) const {
        std::size_t count = 0;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
            const auto name = entry.path().filename().string();
            if (name.size() <= 9 && name.find_first_not_of("0123456789") == std::string::npos &&
                servesHere(static_cast<pid_t>(std::stol(name)), role))
                ++count;
        }
        return count;
    }

private:
    /// Whether `pid` runs the service for `role` with this runtime directory.
    bool servesHere(pid_t pid, const std::string& role) const {
        if (pid <= 1 || mappingProcessGone(pid)) return false;
        const std::filesystem::path process = "/proc/" + std::to_string(pid);
        std::error_code unreadable;
        const auto executable = std::filesystem::read_symlink(process / "exe", unreadable);
        if (unreadable || executable.filename() != "vantely-link-mapping") return false;
        using namespace std::string_literals;
        const auto commandLine = mappingProcFile(process / "cmdline", 4096);
        const auto variables = mappingProcFile(process / "environ", 256 * 1024);
        return commandLine.find("\0--role\0"s + role + "\0"s) != std::string::npos &&
               variables.find("XDG_RUNTIME_DIR="s + runtimeDirectory() + "\0"s) != std::string::npos;
    }

    std::string base_;
};

}  // namespace vantely::testing
