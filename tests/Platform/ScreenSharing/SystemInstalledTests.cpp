/*
 * Checks two separate judgements about an executable's path: whether the system itself installed
 * it, and whether its name is that of a known VNC server. The first depends on the disk, so its
 * table is built from real files and folders under a root-owned base, each false entry breaking a
 * rule the true ones keep. The second is asked about bare strings, several of which need not exist
 * as files. Making files of root and of others needs root, so that test skips itself for other
 * users.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "Platform/ScreenSharing/KnownVNCServers.hpp"
#include "Platform/ScreenSharing/SystemInstalled.hpp"
#include "tests/Platform/ScreenSharing/ScreenSharingTesting.hpp"

namespace vantely::screensharing {
namespace {

namespace fs = std::filesystem;

/// A folder as the system's own are (root's, closed to others, on a path of
/// such folders), so that each case below breaks one rule alone. Made under
/// /run, which is such a folder on a Debian machine.
class SystemLikeFolder {
public:
    // mkdtemp fills in the X's inside the string's own buffer and makes the folder 0700, hence the
    // chmod to 0755 afterwards. On failure path_ stays empty, which made() reports.
    SystemLikeFolder() {
        std::string pattern = "/run/vantely-installed-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
        if (!path_.empty()) ::chmod(path_.c_str(), 0755);
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    ~SystemLikeFolder() {
        std::error_code ignored;
        if (!path_.empty()) fs::remove_all(path_, ignored);
    }
    // Ask this before using the other methods: with an empty path_, path("open") would be "/open",
    // outside the scratch folder.
    bool made() const { return !path_.empty() && isSystemInstalledFolder("/run"); }
    std::string path(const std::string& name) const { return path_ + "/" + name; }

    /// A program file at `name` with `mode`, owned by `owner`.
    std::string program(const std::string& name, mode_t mode, uid_t owner = 0) const {
        std::string file = path(name);
        // The unnamed stream is closed at the end of this statement, so the content is written
        // before mode and owner change.
        std::ofstream(file) << "#!/bin/sh\n";
        ::chmod(file.c_str(), mode);
        if (::chown(file.c_str(), owner, owner) != 0) ADD_FAILURE() << "cannot chown " << file;
        return file;
    }
    std::string folder(const std::string& name, mode_t mode, uid_t owner = 0) const {
        std::string made = path(name);
        // create_directory is subject to the umask: under 022 a folder meant to be 0777 would come
        // out 0755 and break no rule, so the mode is set explicitly below.
        fs::create_directory(made);
        ::chmod(made.c_str(), mode);
        if (::chown(made.c_str(), owner, owner) != 0) ADD_FAILURE() << "cannot chown " << made;
        return made;
    }

private:
    static bool isSystemInstalledFolder(const char* folder) {
        struct stat status {};
        // lstat does not follow links, so a link to a folder fails S_ISDIR. The mask 022 picks the
        // write bits of group and others: 0755 & 022 is 0, while 0775 & 022 is 020.
        return ::lstat(folder, &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == 0 &&
               (status.st_mode & 022) == 0;
    }

    std::string path_;
};

TEST(SystemInstalled, OnlyRootsClosedFilesInRootsClosedFolders) {
    if (::geteuid() != 0) GTEST_SKIP() << "files of root and of others need root to make";
    SystemLikeFolder base;
    if (!base.made()) GTEST_SKIP() << "/run is not a root-owned folder closed to others here";
    vantely::testing::TemporaryDirectory temporary;
    constexpr uid_t nobody = 65534;

    // These must exist before the table below, whose initialisers create a program inside each.
    // Those programs are root's and 0755 themselves, so only the folder can be the reason for
    // refusal.
    std::string open = base.folder("open", 0777);
    std::string strangers = base.folder("strangers", 0755, nobody);
    std::string groups = base.folder("groups", 0775);
    fs::create_directory_symlink("/usr/bin", base.path("bin-link"));
    fs::create_symlink(testing::xtigervnc, base.path("Xtigervnc-link"));
    std::ofstream(temporary.file("program")) << "#!/bin/sh\n";

    const std::pair<std::string, bool> cases[] = {
        {"/usr/bin/env", true},
        {base.program("closed", 0755), true},
        {base.program("group-writable", 0775), false},
        {base.program("other-writable", 0757), false},
        {base.program("setuid-but-closed", 04755), true},
        {base.program("strangers", 0755, nobody), false},
        {base.program("open/program", 0755), false},
        {base.program("strangers/program", 0755), false},
        {base.program("groups/program", 0755), false},
        {temporary.file("program"), false},
        {base.path("Xtigervnc-link"), false},
        {base.path("bin-link/env"), false},
        {base.path("absent"), false},
        {"/usr/bin", false},
        {"/usr/bin/", false},
        {"usr/bin/env", false},
        {"env", false},
        {"/usr/bin/../bin/env", false},
        {"/usr/./bin/env", false},
        {"//usr/bin/env", false},
        {"/", false},
        {"", false},
    };
    for (const auto& [path, installed] : cases) EXPECT_EQ(isSystemInstalled(path), installed) << path;
}

TEST(SystemInstalled, XvncAsDebianInstallsIt) {
    if (::access(testing::xtigervnc, X_OK) != 0) GTEST_SKIP() << "Xtigervnc is not installed";
    EXPECT_TRUE(isSystemInstalled(testing::xtigervnc));
    // The name users start it by is a link; the running process names the file itself.
    if (fs::is_symlink("/usr/bin/Xvnc")) {
        // The same program is refused under its link name, so callers must pass the resolved path.
        EXPECT_FALSE(isSystemInstalled("/usr/bin/Xvnc"));
    }
}

// The match is exact and case-sensitive: "Xtigervnc" is known, "xtigervnc" is not. A trailing
// slash leaves an empty base name, which matches nothing. The folder plays no part, as
// /tmp/elsewhere/x11vnc shows, so this answer says nothing about who installed the file.
TEST(KnownVNCServers, ByTheExecutablesBaseName) {
    const std::pair<const char*, bool> cases[] = {
        {"/usr/bin/Xtigervnc", true},
        {"/usr/bin/x0tigervncserver", true},
        {"/usr/bin/x11vnc", true},
        {"/usr/bin/wayvnc", true},
        {"/usr/bin/krfb", true},
        {"/usr/libexec/gnome-remote-desktop-daemon", true},
        {"/usr/lib/vino/vino-server", true},
        {"Xtigervnc", true},
        {"/usr/bin/X0tigervnc", true},
        {"/usr/bin/x0tigervnc", false},
        {"/tmp/elsewhere/x11vnc", true},
        {"/usr/bin/Xvnc", false},
        {"/usr/bin/xtigervnc", false},
        {"/usr/bin/Xtigervnc.bak", false},
        {"/usr/bin/x11vnc ", false},
        {"/usr/bin/python3.11", false},
        {"/usr/bin/Xtigervnc/", false},
        {"/usr/bin/krfb-virtualmonitor", false},
        {"", false},
        {"/", false},
    };
    for (const auto& [path, known] : cases) EXPECT_EQ(isKnownVNCServer(path), known) << path;
}

}  // namespace
}  // namespace vantely::screensharing
