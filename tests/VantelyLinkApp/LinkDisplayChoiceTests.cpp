/*
 * Checks which platform names are picked from arguments and an environment, whether a list of them
 * could start, and where the Wayland socket path and the X11 display name come from. Variables are
 * passed in as a lookup function built from a map, and probes as lambdas with a fixed answer for
 * each row, so the rows decide what the code is told about the machine. The first two tests walk
 * tables whose rows also print on failure; the last one calls the lookups directly.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "VantelyLinkApp/LinkDisplayChoice.hpp"

// The platforms Qt would try, from an environment and arguments of the test's
// own, and whether one of them can start behind probes that say what answers.

namespace vantely {
namespace {

using Environment = std::map<std::string, std::string, std::less<>>;

// The returned function holds its own copy of the map, so a temporary such as variables({}) works
// after this call has ended. An unset name gives nullopt while a name set to "" gives an empty
// string, which keeps the two cases apart for the code under test.
LinkDisplayChoice::Variable variables(const Environment& environment) {
    return [environment](std::string_view name) -> std::optional<std::string> {
        const auto found = environment.find(name);
        if (found == environment.end()) return std::nullopt;
        return found->second;
    };
}

TEST(LinkDisplayChoice, ThePlatformsAreChosenAsQtChoosesThem) {
    struct Case {
        std::vector<std::string> arguments;
        Environment environment;
        std::vector<std::string> platforms;
    };
    // The rows fix the precedence: a -platform argument beats QT_QPA_PLATFORM, which beats the
    // session's variables. With QT_QPA_PLATFORM=offscreen and WAYLAND_DISPLAY set, the answer is
    // offscreen alone. An empty variable counts as unset, and a -platform without a value falls
    // back to the variable.
    const Case cases[] = {
        {{}, {}, {"xcb"}},
        {{}, {{"DISPLAY", ":0"}}, {"xcb"}},
        {{}, {{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":0"}}, {"wayland", "xcb"}},
        {{}, {{"XDG_SESSION_TYPE", "wayland"}}, {"wayland", "xcb"}},
        {{}, {{"XDG_SESSION_TYPE", "x11"}, {"DISPLAY", ":0"}}, {"xcb"}},
        {{}, {{"QT_QPA_PLATFORM", "offscreen"}, {"WAYLAND_DISPLAY", "wayland-1"}}, {"offscreen"}},
        {{}, {{"QT_QPA_PLATFORM", "wayland;xcb:option"}}, {"wayland", "xcb:option"}},
        {{}, {{"QT_QPA_PLATFORM", ""}}, {"xcb"}},
        {{"-platform", "minimal"}, {{"QT_QPA_PLATFORM", "xcb"}}, {"minimal"}},
        {{"--platform", "vnc"}, {}, {"vnc"}},
        {{"-platform"}, {{"QT_QPA_PLATFORM", "offscreen"}}, {"offscreen"}},
    };
    for (const auto& item : cases) {
        // The rows leave out the program's path, so it is put in front here; platforms() does not
        // read the first element as a switch.
        std::vector<std::string> arguments{"/usr/bin/vantely-link"};
        arguments.insert(arguments.end(), item.arguments.begin(), item.arguments.end());
        EXPECT_EQ(LinkDisplayChoice::platforms(arguments, variables(item.environment)), item.platforms)
            << ::testing::PrintToString(item.arguments) << " " << ::testing::PrintToString(item.environment);
    }
    // Here -platform sits in the program's place, so offscreen is a stray argument and the
    // default, xcb, remains.
    EXPECT_EQ(LinkDisplayChoice::platforms({"-platform", "offscreen"}, variables({})), std::vector<std::string>{"xcb"})
        << "the first argument is the executable";
}

TEST(LinkDisplayChoice, APlatformCanStartWhenItsWindowSystemAnswersOrItNeedsNone) {
    struct Case {
        std::vector<std::string> platforms;
        bool x11;
        bool wayland;
        bool opens;
    };
    // One entry that can start is enough: {wayland, minimal} opens with both probes false, because
    // minimal needs no window system. A suffix does not change which probe is asked, so
    // wayland-egl goes by Wayland and xcb:option by X11. An empty list does not open even when
    // both answer.
    const Case cases[] = {
        {{"xcb"}, false, true, false},
        {{"xcb"}, true, false, true},
        {{"wayland", "xcb"}, false, false, false},
        {{"wayland", "xcb"}, false, true, true},
        {{"wayland-egl"}, false, true, true},
        {{"xcb:option"}, true, false, true},
        {{"offscreen"}, false, false, true},
        {{"wayland", "minimal"}, false, false, true},
        {{}, true, true, false},
    };
    for (const auto& item : cases) {
        const LinkDisplayChoice::Probes probes{.x11 = [&] { return item.x11; }, .wayland = [&] { return item.wayland; }};
        EXPECT_EQ(LinkDisplayChoice::canOpen(item.platforms, probes), item.opens)
            << ::testing::PrintToString(item.platforms) << " x11 " << item.x11 << " wayland " << item.wayland;
    }
}

TEST(LinkDisplayChoice, TheWaylandSocketAndTheX11DisplayAreFoundAsTheirLibrariesFindThem) {
    EXPECT_EQ(LinkDisplayChoice::waylandSocket(variables({{"XDG_RUNTIME_DIR", "/run/user/7"}})),
              "/run/user/7/wayland-0");
    // A plain name is joined to the runtime directory, and wayland-0 stands in when no name is
    // set.
    EXPECT_EQ(LinkDisplayChoice::waylandSocket(
                  variables({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"WAYLAND_DISPLAY", "wayland-2"}})),
              "/run/user/7/wayland-2");
    // An absolute path is taken as it is and needs no runtime directory.
    EXPECT_EQ(LinkDisplayChoice::waylandSocket(variables({{"WAYLAND_DISPLAY", "/tmp/compositor"}})),
              "/tmp/compositor");
    // A plain name without a runtime directory leads nowhere, so there is no path to try.
    EXPECT_EQ(LinkDisplayChoice::waylandSocket(variables({{"WAYLAND_DISPLAY", "wayland-2"}})), std::nullopt);
    // An empty directory counts as none; joining it would give a path that does not belong to the
    // session.
    EXPECT_EQ(LinkDisplayChoice::waylandSocket(variables({{"XDG_RUNTIME_DIR", ""}})), std::nullopt);

    EXPECT_EQ(LinkDisplayChoice::x11Display({"vantely-link", "-display", ":3"}), ":3");
    EXPECT_EQ(LinkDisplayChoice::x11Display({"vantely-link", "--display", ":4"}), ":4");
    // A switch that ends the arguments has no value, so it yields nothing.
    EXPECT_EQ(LinkDisplayChoice::x11Display({"vantely-link", "-display"}), std::nullopt);
    EXPECT_EQ(LinkDisplayChoice::x11Display({"vantely-link"}), std::nullopt);
}

}  // namespace
}  // namespace vantely
