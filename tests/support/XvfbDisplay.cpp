/*
 * Brings up a throwaway X server with a window manager for a test and takes both down again.
 * start() spawns Xvfb with the write end of a pipe as descriptor 3, reads the display number from
 * the other end, and then startWindowManager() connects to that display, spawns openbox and waits
 * in two stages: for a property on the root window, then for a probe window to be reparented. Each
 * of the two start-ups has its own 30-second deadline. The pids stay in the object until stop()
 * has the processes reaped; failures come back as text, success as nullopt.
 */
#include "tests/support/XvfbDisplay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

extern char** environ;

namespace vantely::testing {
namespace {

/// Generous: a loaded machine starts an X server in well under a second.
constexpr int fixtureStartLimitMilliseconds = 30000;

// Resolves `name` against PATH before fork, so that the child can call plain execve. A name with a
// slash is taken as it stands.
std::string executablePath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t begin = 0;
    // `<=` lets an empty last entry be tried too; an empty entry yields the bare name, which means
    // the working directory. For "/usr/bin:/bin" (13 characters) `begin` goes 0, 9, 14 and the
    // loop ends.
    while (begin <= directories.size()) {
        std::size_t end = directories.find(':', begin);
        if (end == std::string::npos) end = directories.size();
        const auto candidate = std::filesystem::path(directories.substr(begin, end - begin)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
        begin = end + 1;
    }
    return name;
}

// Clamped at 0 because poll takes a negative timeout as "wait forever"; a deadline already passed
// thus makes poll check once and return.
int remainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

/// Whether the root window names a window manager's check window, as an
/// EWMH window manager sets it once it manages the screen.
bool rootNamesWindowManager(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t check) {
    // Asks for one 32-bit unit of type WINDOW; a property that is absent or of another type comes
    // back with length 0.
    auto cookie = xcb_get_property(connection, 0, root, check, XCB_ATOM_WINDOW, 0, 1);
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(connection, cookie, nullptr), &std::free);
    return reply && xcb_get_property_value_length(reply.get()) > 0;
}

/// Waits until the display sends something, then hands each event that came
/// to `seen`; false when nothing came by `deadline` or the connection failed.
bool awaitEvents(xcb_connection_t* connection, std::chrono::steady_clock::time_point deadline,
                 const std::function<void(const xcb_generic_event_t&)>& seen) {
    pollfd readable{xcb_get_file_descriptor(connection), POLLIN, 0};
    if (::poll(&readable, 1, remainingMilliseconds(deadline)) <= 0 || xcb_connection_has_error(connection))
        return false;
    // One wake-up can bring several events or none, so the queue is drained and callers test their
    // own condition again after a true result.
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
        seen(*event);
        std::free(event);
    }
    return true;
}

/// Whether the window manager frames a window mapped now, within `limit`.
/// openbox names itself on the root before it manages windows, and a window
/// mapped in between is never shown; so a probe is mapped until one is.
bool windowManagerFramesAProbe(xcb_connection_t* connection, const xcb_screen_t& screen,
                               std::chrono::steady_clock::time_point limit) {
    const xcb_window_t probe = xcb_generate_id(connection);
    // Structure events on the probe itself include the ReparentNotify that a window manager causes
    // when it puts the window inside a frame.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, probe, screen.root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen.root_visual, XCB_CW_EVENT_MASK, &events);
    xcb_map_window(connection, probe);
    xcb_flush(connection);
    bool framed = false;
    auto seen = [&](const xcb_generic_event_t& event) {
        // The top bit only marks events sent by another client, so it is masked off before the
        // type is compared.
        if ((event.response_type & 0x7f) != XCB_REPARENT_NOTIFY) return;
        const auto& reparent = reinterpret_cast<const xcb_reparent_notify_event_t&>(event);
        // Comparing the window id keeps a late event for an earlier, destroyed probe from counting
        // for this one.
        framed = framed || (reparent.window == probe && reparent.parent != screen.root);
    };
    while (!framed)
        if (!awaitEvents(connection, limit, seen)) break;
    xcb_destroy_window(connection, probe);
    xcb_flush(connection);
    return framed;
}

}  // namespace

std::optional<std::string> readDisplayAnnouncement(int fd, int limitMilliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    std::string text;
    for (;;) {
        // The number may arrive in pieces, and only the newline shows that it is complete: "1"
        // followed by "07\n" gives "107", never "1".
        if (auto newline = text.find('\n'); newline != std::string::npos) return text.substr(0, newline);
        pollfd readable{fd, POLLIN, 0};
        if (::poll(&readable, 1, remainingMilliseconds(deadline)) <= 0) return std::nullopt;
        char chunk[32];
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        // End of file means that every write end is closed, so the caller must close its own copy
        // first or an exited server is noticed only at the deadline.
        if (count <= 0) return std::nullopt;
        text.append(chunk, static_cast<std::size_t>(count));
    }
}

pid_t spawnFixtureProcess(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
                          const std::string& logPath, int inheritedFd) {
    // Everything the child needs is made before fork: after it, only
    // async-signal-safe calls.
    const std::string program = executablePath(argv.front());
    std::vector<std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        const std::string_view variable(*entry);
        // The name keeps its '=', so "DISPLAY=:5" replaces an inherited DISPLAY but leaves a
        // variable such as DISPLAY_NAME alone.
        const auto name = variable.substr(0, variable.find('=') + 1);
        bool replaced = false;
        for (const auto& extra : extraEnvironment) replaced = replaced || extra.starts_with(name);
        if (!replaced) environment.emplace_back(variable);
    }
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    // These arrays point into `argv` and `environment`, so neither may change from here on; adding
    // a string could move the others.
    std::vector<char*> arguments, variables;
    for (const auto& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);
    for (const auto& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
    variables.push_back(nullptr);
    const pid_t parent = ::getpid();

    const pid_t child = ::fork();
    // The parent gets the pid, or -1 when fork failed. A program that cannot be executed still
    // yields a pid, and the child then exits with 127.
    if (child != 0) return child;
    // A crashed test must not leave its display behind.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the parent died before prctl took effect, the signal would never come; a changed parent
    // pid reveals that.
    if (::getppid() != parent) ::_exit(127);
    if (inheritedFd >= 0) {
        // dup2 gives the copy no close-on-exec flag, but does nothing when both numbers are equal,
        // so for descriptor 3 itself the flag is cleared by hand.
        if (inheritedFd == 3) {
            ::fcntl(3, F_SETFD, 0);
        } else if (::dup2(inheritedFd, 3) < 0) {
            ::_exit(127);
        }
    }
    // Opened after descriptor 3 is in place, so that neither file can land on that number and be
    // overwritten by the dup2 above.
    const int input = ::open("/dev/null", O_RDONLY);
    const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (input < 0 || log < 0) ::_exit(127);
    ::dup2(input, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(log, STDERR_FILENO);
    ::execve(program.c_str(), arguments.data(), variables.data());
    ::_exit(127);
}

void stopFixtureProcess(pid_t& pid) {
    // kill would take 0 as the whole process group and -1 as every process it may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const pid_t reaped = ::waitpid(pid, nullptr, WNOHANG);
        // An error other than EINTR means there is no such child left to wait for.
        if (reaped == pid || (reaped < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() > giveUp) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            break;
        }
        // A process that ignores SIGTERM is rare; its exit is awaited in short steps.
        ::poll(nullptr, 0, 10);
    }
    // Forgetting the pid makes a second call harmless: the number may belong to another process by
    // then.
    pid = -1;
}

XvfbDisplay::~XvfbDisplay() { stop(); }

std::optional<std::string> XvfbDisplay::start(const std::string& screen) {
    int announcement[2];
    // Close-on-exec keeps both pipe ends out of the executed server, which is left with descriptor
    // 3 alone; a stray write end would hold back the end of file.
    if (::pipe2(announcement, O_CLOEXEC) != 0) return std::string("no pipe for Xvfb's display announcement");
    const std::string log = std::filesystem::temp_directory_path() / ("xvfb-" + std::to_string(::getpid()) + ".log");
    server_ = spawnFixtureProcess({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, {}, log,
                                  announcement[1]);
    ::close(announcement[1]);
    auto number = server_ > 0 ? readDisplayAnnouncement(announcement[0], fixtureStartLimitMilliseconds) : std::nullopt;
    ::close(announcement[0]);
    // Removes only the name; a running server goes on writing to the file it has open.
    std::filesystem::remove(log);
    if (!number) {
        stop();
        return std::string("Xvfb (package xvfb) did not announce a display");
    }
    // Set before the window manager starts, since startWindowManager() connects through it; stop()
    // clears it again on failure.
    display_ = ":" + *number;
    if (auto failure = startWindowManager()) {
        stop();
        return failure;
    }
    return std::nullopt;
}

std::optional<std::string> XvfbDisplay::startWindowManager() {
    xcb_connection_t* connection = xcb_connect(display_.c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error is asked for separately and
    // the object is released either way.
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> owned(connection, &xcb_disconnect);
    if (xcb_connection_has_error(connection)) return "cannot connect to Xvfb on " + display_;
    const xcb_screen_t& screen = *xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const xcb_window_t root = screen.root;
    constexpr std::string_view name = "_NET_SUPPORTING_WM_CHECK";
    auto atomCookie = xcb_intern_atom(connection, 0, name.size(), name.data());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection, atomCookie, nullptr), &std::free);
    if (!atom) return std::string("Xvfb did not answer");
    // Told of every property change on the root before looking, so the
    // window manager's announcement cannot slip between look and wait.
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &events);
    // xcb buffers requests; the flush sends the event mask before openbox is spawned.
    xcb_flush(connection);

    windowManager_ = spawnFixtureProcess({"openbox", "--sm-disable"}, {"DISPLAY=" + display_}, "/dev/null", -1);
    if (windowManager_ <= 0) return std::string("openbox (package openbox) could not start");
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(fixtureStartLimitMilliseconds);
    const auto ignore = [](const xcb_generic_event_t&) {};
    // Any property change on the root ends the wait, so the events are ignored and the property
    // itself is read again each time.
    while (!rootNamesWindowManager(connection, root, atom->atom))
        if (!awaitEvents(connection, deadline, ignore)) return std::string("openbox did not take over the display");
    // Each probe is given a short while: a lost one is never framed later.
    constexpr auto probeLimit = std::chrono::milliseconds(500);
    // A probe never outlasts the overall deadline: with 200 ms left it gets 200 ms, not 500.
    auto probeDeadline = [&] { return std::min(deadline, std::chrono::steady_clock::now() + probeLimit); };
    while (!windowManagerFramesAProbe(connection, screen, probeDeadline()))
        if (std::chrono::steady_clock::now() >= deadline) return std::string("openbox did not manage a window");
    return std::nullopt;
}

void XvfbDisplay::stop() {
    // openbox goes first because it is a client of the server and would otherwise lose its display
    // while running.
    stopFixtureProcess(windowManager_);
    stopFixtureProcess(server_);
    display_.clear();
}

}  // namespace vantely::testing
