/*
 * Covers how switches become the window's options and how the folder with the interface's texts is
 * found. The options are checked field by field against a table, so a switch that changes a field
 * it should not touch shows up as well. The folder search runs on a scratch directory, and the
 * last test uses the texts the program itself finds.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VantelyLinkApp/LinkMainTexts.hpp"
#include "VantelyLinkApp/LinkWindowOptions.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely {
namespace {

using Content = LinkWindowOptions::Content;
using Presentation = PersistentAccessPresentation;

TEST(LinkWindowOptions, ThePreviewSwitchesChooseTheModelAndTheContent) {
    struct Case {
        std::vector<std::string> arguments;
        bool preview, sharing;
        Presentation worker;
        Content content;
        bool compact, light;
    };
    // The compact and light switches take effect only beside one that turns the preview on.
    // --preview-worker does that even without a value or with an unknown one such as "Paused", and
    // the state then stays unavailable. Given twice, its first value holds, and pairing wins over
    // approval even when approval comes first.
    const Case cases[] = {
        {{}, false, false, Presentation::unavailable, Content::root, false, false},
        {{"--preview-compact", "--preview-light"},
         false,
         false,
         Presentation::unavailable,
         Content::root,
         false,
         false},
        {{"--preview", "--preview-compact"}, true, false, Presentation::unavailable, Content::root, true, false},
        {{"--preview-sharing", "--preview-light"}, true, true, Presentation::unavailable, Content::root, false, true},
        {{"--preview-worker", "paused"}, true, false, Presentation::paused, Content::root, false, false},
        {{"--preview-worker", "backgroundDisabled", "--preview-worker", "off"},
         true,
         false,
         Presentation::backgroundDisabled,
         Content::root,
         false,
         false},
        {{"--preview-worker"}, true, false, Presentation::unavailable, Content::root, false, false},
        {{"--preview-worker", "Paused"}, true, false, Presentation::unavailable, Content::root, false, false},
        {{"--preview-approval", "--preview-pairing"},
         true,
         false,
         Presentation::unavailable,
         Content::pairingInvitation,
         false,
         false},
        {{"--preview-approval"}, true, false, Presentation::unavailable, Content::pairingApproval, false, false},
        {{"--previewing"}, false, false, Presentation::unavailable, Content::root, false, false},
    };
    for (const auto& item : cases) {
        auto arguments = item.arguments;
        // The program's name goes in front, as in a real argument list; the rows leave it out.
        arguments.insert(arguments.begin(), "vantely-link");
        const auto options = LinkWindowOptions::of(arguments);
        const auto label = ::testing::PrintToString(item.arguments);
        EXPECT_EQ(options.preview, item.preview) << label;
        EXPECT_EQ(options.sharing, item.sharing) << label;
        EXPECT_EQ(options.worker, item.worker) << label;
        EXPECT_EQ(options.content, item.content) << label;
        EXPECT_EQ(options.compact, item.compact) << label;
        EXPECT_EQ(options.light, item.light) << label;
    }
}

TEST(LinkMainTexts, TheFirstFolderWithTheFallbackTextsHoldsThem) {
    const testing::TemporaryDirectory scratch;
    const std::filesystem::path root(scratch.path());
    std::filesystem::create_directories(root / "installed" / "Localizable");
    // This folder has a Localizable directory but no en.json, so a search that looked only for the
    // directory would stop here too early.
    std::filesystem::create_directories(root / "empty" / "Localizable");
    scratch.write("installed/Localizable/en.json", R"({"menu.quit": "Quit"})");
    // The search has to pass over an empty path and the folder without texts before it comes to
    // the installed one.
    const std::vector<std::filesystem::path> candidates{{}, root / "empty", root / "installed", root};
    EXPECT_EQ(LinkMainTexts::locate(candidates), root / "installed");
    EXPECT_EQ(LinkStrings::load(root / "installed", "en").text("menu.quit"), "Quit");
    // When no candidate holds the texts, the answer is nothing, not the last folder tried.
    const std::vector<std::filesystem::path> none{root / "empty"};
    EXPECT_EQ(LinkMainTexts::locate(none), std::nullopt);
}

TEST(LinkMainTexts, TheProgramFindsItsOwnTexts) {
    EXPECT_EQ(LinkMainTexts::shared().text("Vantely Link"), "Vantely Link");
    // The name above equals its own key, so that check would also pass if keys were simply handed
    // back. This text must differ from its key, which shows that a real one was loaded.
    EXPECT_NE(LinkMainTexts::shared().text("menu.quit"), "menu.quit");
}

}  // namespace
}  // namespace vantely
