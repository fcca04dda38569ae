/*
 * Builds a desktop out of separate processes in a fixed order and gives tests the means to act
 * inside it. Each start step spawns a process, waits until it is usable and returns either nothing
 * or the reason it failed; the addresses learnt on the way are stored and feed the later steps.
 * Once the bus address is known, environment() is what joins any other program to the session, and
 * run() puts it in front of each tool used for menus, the clipboard and screenshots. Those calls
 * therefore need a start() that succeeded.
 */
#include "tests/support/DesktopSession.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <utility>

#include "tests/support/Eventually.hpp"

namespace vantely::testing {
namespace {

/// Generous: on a loaded machine each piece is ready in well under a second.
constexpr int desktopStartLimitMilliseconds = 30000;
// The same limit in the unit gdbus takes: 30 s for 30000 ms. Change the two together.
const std::string desktopStartLimitSeconds = "30";

/// A session bus that starts no service on demand: everything on it is a
/// process the session started and stops by pid.
std::string desktopBusConfiguration(const std::string& socketFolder) {
    // With unix:dir the daemon picks the socket's name itself, so the address is known only once
    // it is printed. The folder is pasted in as it is and must hold nothing that XML or a D-Bus
    // address would need escaped.
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" +
           socketFolder + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

/// The string of a one-string answer as gdbus prints it: ('value',)
std::optional<std::string> desktopReplyString(const std::string& reply) {
    // Takes what lies between the first and the last quote: ('unix:path=/tmp/bus',) gives
    // unix:path=/tmp/bus. Without two quotes there is no value, but an empty pair gives an empty
    // string.
    const auto begin = reply.find('\'');
    const auto end = reply.rfind('\'');
    if (begin == std::string::npos || end <= begin) return std::nullopt;
    return reply.substr(begin + 1, end - begin - 1);
}

// A newline at the end adds no empty entry, so "Open\nQuit\n" gives two lines, while an empty line
// in the middle is kept.
std::vector<std::string> desktopLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

}  // namespace

DesktopSession::~DesktopSession() { stop(); }

std::optional<std::string> DesktopSession::start(const std::string& screen) {
    if (auto failure = display_.start(screen)) return failure;
    // The order matters: startAccessibility uses the address that startBus stores, and the
    // accessibility launcher and the tray both need the display. The first failure ends the loop,
    // and its text, with the logs read so far, is complete before stop() runs.
    for (auto step : {&DesktopSession::startBus, &DesktopSession::startAccessibility, &DesktopSession::startTray}) {
        if (auto failure = (this->*step)()) {
            stop();
            return failure;
        }
    }
    return std::nullopt;
}

std::optional<std::string> DesktopSession::startBus() {
    const auto runtime = directory_.file("run");
    std::filesystem::create_directory(runtime);
    // The folder holds the sockets of the session, so it is open to its owner alone (mode 0700).
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    directory_.write("session.conf", desktopBusConfiguration(runtime));
    // The daemon announces its address on descriptor 3, which has to be the write end handed to
    // spawnFixtureProcess below. O_CLOEXEC keeps both ends from leaking into other programs
    // started meanwhile.
    int announcement[2];
    if (::pipe2(announcement, O_CLOEXEC) != 0) return std::string("no pipe for the session bus's address");
    bus_ = spawnFixtureProcess(
        {"dbus-daemon", "--config-file=" + directory_.file("session.conf"), "--nofork", "--print-address=3"},
        {"XDG_RUNTIME_DIR=" + runtime}, log("dbus-daemon"), announcement[1]);
    ::close(announcement[1]);
    // Our copy of the write end is closed by now, so a daemon that dies without printing leaves an
    // end of file on the pipe instead of silence. When the spawn failed there is nothing to read.
    auto address = bus_ > 0 ? readDisplayAnnouncement(announcement[0], desktopStartLimitMilliseconds) : std::nullopt;
    ::close(announcement[0]);
    if (!address || address->empty()) return "dbus-daemon (package dbus-daemon) printed no address: " + logs();
    busAddress_ = *address;
    return std::nullopt;
}

std::optional<std::string> DesktopSession::startAccessibility() {
    // The launcher puts the accessibility bus's socket in the runtime folder
    // and names the bus on the display's root window for the clients.
    const std::vector<std::string> joined{"DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_,
                                          "XDG_RUNTIME_DIR=" + directory_.file("run")};
    accessibilityLauncher_ =
        spawnFixtureProcess({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"}, joined,
                            log("at-spi-bus-launcher"), -1);
    // A running process is not enough: gdbus wait returns 0 only once the name is owned on the
    // bus. A launcher that never started fails at once, without the 30 s wait.
    if (accessibilityLauncher_ <= 0 ||
        run({"gdbus", "wait", "--session", "--timeout", desktopStartLimitSeconds, "org.a11y.Bus"}).exitCode != 0)
        return "the accessibility bus launcher (package at-spi2-core) took no name on the session bus: " + logs();
    // The accessibility bus is a second bus with its own address; the session bus only tells where
    // it is.
    const auto reply = run({"gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
                            "--method", "org.a11y.Bus.GetAddress"});
    auto address = reply.exitCode == 0 ? desktopReplyString(reply.output) : std::nullopt;
    if (!address) return "the accessibility bus has no address: " + reply.output + logs();
    accessibilityAddress_ = *address;
    // Started here rather than on demand by the accessibility bus, so that
    // it is stopped with the session.
    auto withBus = joined;
    // Only the registry gets this variable; environment() leaves it out for the programs under
    // test.
    withBus.push_back("AT_SPI_BUS_ADDRESS=" + accessibilityAddress_);
    registry_ = spawnFixtureProcess({"/usr/libexec/at-spi2-registryd"}, withBus, log("at-spi2-registryd"), -1);
    // The registry's name appears on the accessibility bus, so this wait goes by --address rather
    // than --session.
    if (registry_ <= 0 || run({"gdbus", "wait", "--address", accessibilityAddress_, "--timeout",
                               desktopStartLimitSeconds, "org.a11y.atspi.Registry"})
                                  .exitCode != 0)
        return "the accessibility registry took no name on its bus: " + logs();
    return std::nullopt;
}

std::optional<std::string> DesktopSession::startTray() {
    tray_ = spawnFixtureProcess({"trayer", "--edge", "top", "--align", "right", "--widthtype", "request", "--height",
                                 "24", "--SetDockType", "true", "--SetPartialStrut", "true"},
                                {"DISPLAY=" + display()}, log("trayer"), -1);
    if (tray_ <= 0) return std::string("trayer (package trayer) could not start");
    // The pid goes along so that a tray that exits early is reported at once, not after the whole
    // limit.
    if (auto failure = awaitSystemTray(display(), tray_, desktopStartLimitMilliseconds)) return *failure + logs();
    return std::nullopt;
}

void DesktopSession::stop() {
    // The reverse of the starting order, so each process is stopped while the buses and the
    // display it is connected to are still up.
    stopFixtureProcess(tray_);
    stopFixtureProcess(registry_);
    // It stops the accessibility bus it started.
    stopFixtureProcess(accessibilityLauncher_);
    stopFixtureProcess(bus_);
    display_.stop();
    busAddress_.clear();
    accessibilityAddress_.clear();
}

std::vector<std::string> DesktopSession::environment() const {
    // No AT_SPI_BUS_ADDRESS: a Qt program given it never registers its
    // tree; clients find the accessibility bus through the session bus.
    return {"DISPLAY=" + display(), "DBUS_SESSION_BUS_ADDRESS=" + busAddress_, "QT_QPA_PLATFORM=xcb",
            // Qt exports its tree only when a screen reader asks for it, or always with this.
            "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
}

std::vector<std::string> DesktopSession::inSession(const std::vector<std::string>& argv) const {
    // Without -i, env adds these entries to the environment it inherits, unlike DesktopProgram,
    // which starts from an empty one.
    std::vector<std::string> command{"env"};
    const auto joined = environment();
    command.insert(command.end(), joined.begin(), joined.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

ProcessResult DesktopSession::run(const std::vector<std::string>& argv) const { return runProcess(inSession(argv)); }

ProcessResult DesktopSession::drive(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/atspi_driver.py"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return run(argv);
}

std::vector<TrayIcon> DesktopSession::trayIcons() const { return embeddedTrayIcons(display()); }

std::vector<std::string> DesktopSession::openTrayMenu(const TrayIcon& icon, const std::string& app,
                                                      const std::optional<std::string>& item) const {
    std::vector<std::string> arguments{"popup", app};
    if (item) arguments.insert(arguments.end(), {"--press", *item});
    // Everything after "--" is the command that makes the click, kept apart from the driver's own
    // options. The pointer goes to the middle of the icon, counted from its window's corner: 12 12
    // for an icon of 24 by 24.
    arguments.insert(arguments.end(), {"--", "xdotool", "mousemove", "--window", std::to_string(icon.window),
                                       std::to_string(icon.width / 2), std::to_string(icon.height / 2), "click", "1"});
    const auto result = drive(arguments);
    return result.exitCode == 0 ? desktopLines(result.output) : std::vector<std::string>{};
}

std::optional<std::string> DesktopSession::clipboard() const {
    auto result = run({"xclip", "-selection", "clipboard", "-o"});
    // A failed xclip means no text is on offer; an empty text that is on offer comes back as an
    // empty string, not as none.
    if (result.exitCode != 0) return std::nullopt;
    return std::move(result.output);
}

bool DesktopSession::setClipboard(const std::string& text) const {
    directory_.write("clipboard", text);
    // xclip leaves a child behind that holds the clipboard; the one started
    // here exits once that child is on its own.
    pid_t offering = spawnFixtureProcess({"xclip", "-selection", "clipboard", "-i", directory_.file("clipboard")},
                                         {"DISPLAY=" + display()}, "/dev/null", -1);
    int status = 0;
    // This collects the first xclip only. The child that holds the clipboard is not ours to wait
    // for, and no pid of it is kept.
    if (offering <= 0 || ::waitpid(offering, &status, 0) != offering || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    // The exit status alone does not show that another program gets this text, so it is read back
    // until it matches exactly.
    return eventually([&] { return clipboard() == text; });
}

bool DesktopSession::saveScreenshot(const std::filesystem::path& path) const {
    // A folder that cannot be made shows up as a failed import below. import picks the format by
    // the file's extension, so the path needs .png to give a PNG.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    return run({"import", "-window", "root", path.string()}).exitCode == 0 && std::filesystem::exists(path);
}

std::string DesktopSession::logs() const {
    std::string text;
    // These names must match the ones the start steps pass to log(). A file that is missing or
    // empty, as when a step was never reached, is left out of the text.
    for (const auto* name : {"dbus-daemon", "at-spi-bus-launcher", "at-spi2-registryd", "trayer"}) {
        std::ifstream file(log(name));
        std::stringstream contents;
        contents << file.rdbuf();
        if (!contents.str().empty()) text += std::string("\n--- ") + name + " ---\n" + contents.str();
    }
    return text;
}

}  // namespace vantely::testing
