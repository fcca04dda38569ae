// The desktop entry that opens benchmark links with the program: valid as
// the desktop's own tool reads it, and installed for the user by its script
// as the handler of the scheme.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/Subprocess.hpp"

namespace vantely::testing {
namespace {

TEST(LinkDesktopEntry, ValidatesAndIsInstalledAsTheBenchmarkLinksHandler) {
    const auto source = sourceDirectory();
    EXPECT_EQ(runProcess({"desktop-file-validate", source + "/VantelyLinkApp/Resources/vantely-link.desktop"}).exitCode,
              0);

    const TemporaryDirectory home;
    const std::vector<std::string> environment{"env",
                                               "-i",
                                               "PATH=/usr/bin:/bin",
                                               "HOME=" + home.path(),
                                               "XDG_DATA_HOME=" + home.file("data"),
                                               "XDG_CONFIG_HOME=" + home.file("config")};
    auto install = environment;
    install.insert(install.end(), {source + "/scripts/install-desktop-entry.sh", VANTELY_LINK_PROGRAM});
    ASSERT_EQ(runProcess(install).exitCode, 0);
    const auto entry = home.read("data/applications/vantely-link.desktop");
    EXPECT_NE(entry.find("Exec=\"" + std::filesystem::canonical(VANTELY_LINK_PROGRAM).string() + "\" %u"),
              std::string::npos)
        << entry;
    EXPECT_TRUE(std::filesystem::is_regular_file(home.file("data/icons/hicolor/scalable/apps/vantely-link.svg")));

    auto query = environment;
    query.insert(query.end(), {"xdg-mime", "query", "default", "x-scheme-handler/vantely-benchmark"});
    EXPECT_EQ(runProcess(query).output, "vantely-link.desktop\n");
}

}  // namespace
}  // namespace vantely::testing
