#pragma once

// The window application as a user meets it: the real `vantely-link` on a
// private desktop session, in a home of its own, found and pressed through
// its accessibility tree by the English texts its controls show. A failing
// test reports the program's output, the session's processes' and the tree.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/DesktopProgram.hpp"
#include "tests/support/DesktopSession.hpp"
#include "tests/support/DesktopWindows.hpp"
#include "tests/support/Eventually.hpp"

namespace vantely::testing {

class LinkDesktopTest : public ::testing::Test {
protected:
    /// The program's accessible name: its application name.
    static constexpr const char* application = "vantely-link";

    void SetUp() override {
        if (auto failure = session_.start(screen())) GTEST_FAIL() << "no desktop session: " << *failure;
    }

    /// The display the session starts, "WIDTHxHEIGHTxDEPTH".
    virtual std::string screen() const { return "1280x1024x24"; }

    void TearDown() override {
        if (HasFailure()) reportFailure();
    }

    /// Prints the accessibility tree, every program's output and the session's logs.
    void reportFailure() const {
        const auto tree = session_.drive({"tree", application});
        std::fprintf(stderr, "--- accessibility tree ---\n%s", tree.output.c_str());
        for (std::size_t index = 0; index < programs_.size(); ++index)
            std::fprintf(stderr, "--- vantely-link %zu ---\n%s", index, programs_[index]->log().c_str());
        std::fprintf(stderr, "%s\n", session_.logs().c_str());
    }

    /// The program with `arguments` in a fresh home, joined to the session;
    /// the access service it is given answers nowhere.
    DesktopProgram& startLink(const std::vector<std::string>& arguments, const DesktopProgram* neighbour = nullptr,
                              const std::string& serviceURL = "http://127.0.0.1:9") {
        return launch(arguments, {"VANTELY_ACCESS_SERVICE_URL=" + serviceURL}, neighbour, {});
    }
    /// The program in a fresh home that `configure` prepares (its folder
    /// given), with no service variable: what the home holds decides.
    DesktopProgram& startConfiguredLink(const std::function<void(const std::filesystem::path&)>& configure) {
        return launch({}, {}, nullptr, configure);
    }
    /// Stops every program, then the session.
    void endSession() {
        programs_.clear();
        session_.stop();
    }

    /// The program in a fresh home, meeting the service at `serviceURL`.
    DesktopProgram& startLinkWithService(const std::string& serviceURL) { return startLink({}, nullptr, serviceURL); }
    /// The program launched again by the user of `first`, in its home.
    DesktopProgram& launchAgain(const DesktopProgram& first, const std::vector<std::string>& arguments) {
        return startLink(arguments, &first);
    }

    /// Whether a control named `name` with `role` shows within the driver's limit.
    bool shows(const std::string& name, const std::string& role) const { return showsIn(application, name, role); }
    /// The same in one program of several: `instanceOf(program)`.
    bool showsIn(const std::string& app, const std::string& name, const std::string& role) const {
        return session_.drive({"wait-for", app, name, "--role", role, "--showing"}).exitCode == 0;
    }
    bool pressIn(const std::string& app, const std::string& name, const std::string& role) const {
        return session_.drive({"press", app, name, "--role", role, "--showing"}).exitCode == 0;
    }
    /// Waits until the control named `name` with `role` in `app` shows and is enabled.
    bool becomesEnabled(const std::string& app, const std::string& name, const std::string& role) const {
        return eventually([&] {
            const auto states = lines(session_.drive({"states", app, name, "--role", role, "--showing"}).output);
            return contains(states, "enabled");
        });
    }
    /// The name of the first showing control of `app` whose name matches `pattern` (ECMAScript-free: Python's re).
    std::string matching(const std::string& app, const std::string& pattern) const {
        const auto found = session_.drive({"matching", app, pattern});
        return found.exitCode == 0 ? lines(found.output).front() : std::string();
    }
    /// The accessible application of one program, when several of them run.
    static std::string instanceOf(const DesktopProgram& program) {
        return std::string(application) + "@" + std::to_string(program.pid());
    }
    /// Whether no control named `name` with `role` shows within the driver's limit.
    bool hides(const std::string& name, const std::string& role) const { return hidesIn(application, name, role); }
    /// The same in one program of several: `instanceOf(program)`.
    bool hidesIn(const std::string& app, const std::string& name, const std::string& role) const {
        return session_.drive({"gone", app, name, "--role", role, "--showing"}).exitCode == 0;
    }
    bool press(const std::string& name, const std::string& role) const {
        return session_.drive({"press", application, name, "--role", role}).exitCode == 0;
    }
    /// Whether the control named `name` with `role` is enabled (it must be there).
    bool enabled(const std::string& name, const std::string& role) const {
        const auto states = lines(session_.drive({"states", application, name, "--role", role}).output);
        return contains(states, "enabled");
    }
    /// The items that show in the menu `name` (a menu bar's item), in order.
    std::vector<std::string> menuItems(const std::string& name) const {
        return lines(session_.drive({"items", application, name, "--role", "menu item"}).output);
    }

    /// The X id of the first visible window whose title matches `title` (a
    /// regular expression), once one shows; empty when none does.
    std::string windowTitled(const std::string& title) const {
        std::string id;
        eventually([&] {
            const auto found = session_.run({"xdotool", "search", "--onlyvisible", "--name", title});
            id = found.exitCode == 0 ? found.output.substr(0, found.output.find('\n')) : std::string();
            return !id.empty();
        });
        return id;
    }

    /// The program's tray icon, once it is embedded in the tray.
    std::optional<TrayIcon> trayIcon() const {
        std::optional<TrayIcon> found;
        eventually([&] {
            for (const auto& icon : session_.trayIcons())
                if (icon.instance == application) found = icon;
            return found.has_value();
        });
        return found;
    }

    /// Waits until a popup of the program (a menu) is open on the display.
    bool popupOpen() const {
        return eventually([&] { return openPopupWindows(session_.display(), application) > 0; });
    }
    /// Waits until no popup of the program is open on the display.
    bool popupsClosed() const {
        return eventually([&] { return openPopupWindows(session_.display(), application) == 0; });
    }

    /// A picture of the whole display in the program's screenshot folder; its path.
    std::filesystem::path screenshot(const std::string& name) const {
        const auto path = std::filesystem::path(VANTELY_SCREENSHOT_DIR) / "VantelyLinkApp" / (name + ".png");
        EXPECT_TRUE(session_.saveScreenshot(path)) << path;
        return path;
    }

    static bool contains(const std::vector<std::string>& items, const std::string& item) {
        return std::find(items.begin(), items.end(), item) != items.end();
    }

    DesktopSession session_;

private:
    DesktopProgram& launch(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                           const DesktopProgram* neighbour,
                           const std::function<void(const std::filesystem::path&)>& prepareHome) {
        std::vector<std::string> argv{VANTELY_LINK_PROGRAM};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        programs_.push_back(std::make_unique<DesktopProgram>(session_, argv, environment, neighbour, prepareHome));
        return *programs_.back();
    }

    static std::vector<std::string> lines(const std::string& text) {
        std::vector<std::string> found;
        std::size_t begin = 0;
        while (begin < text.size()) {
            const auto end = std::min(text.find('\n', begin), text.size());
            found.push_back(text.substr(begin, end - begin));
            begin = end + 1;
        }
        return found;
    }

    // Stopped before the session goes.
    std::vector<std::unique_ptr<DesktopProgram>> programs_;
};

}  // namespace vantely::testing
