/*
 * Asks the X server directly which windows a desktop shows: whether a tray has taken over, which
 * icons sit in it and how many popups a program has open. Each public function opens its own
 * connection, which closes when it returns, so no state is shared between calls. The server is not
 * grabbed, so windows can come and go between two requests; a missing reply is treated as a window
 * that is gone, not as an error. The icon and popup results are snapshots, and a caller that
 * expects a change has to ask again.
 */
#include "tests/support/DesktopWindows.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace vantely::testing {
namespace {

// xcb allocates replies with malloc and leaves them to the caller, hence free rather than delete.
template <typename Reply>
using DesktopReply = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
DesktopReply<Reply> desktopReply(Reply* reply) {
    // The reply may be null when the request failed, for example because the window has just been
    // destroyed, so users test it before reading.
    return DesktopReply<Reply>(reply, &std::free);
}

using DesktopConnection = std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)>;

DesktopConnection connectDesktopDisplay(const std::string& display) {
    // xcb_connect does not return null on failure but a connection in an error state, which must
    // still be disconnected. Callers check xcb_connection_has_error before using it.
    return DesktopConnection(xcb_connect(display.c_str(), nullptr), &xcb_disconnect);
}

xcb_atom_t desktopAtom(xcb_connection_t* connection, std::string_view name) {
    // The 0 asks the server to create an atom that does not exist yet. The tray's selection can
    // thus be named before any tray has started, and the atom stays valid once one does.
    auto reply = desktopReply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

/// A window's property as bytes, empty when it has none.
std::string desktopWindowProperty(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property) {
    // The length counts units of four bytes, so at most 4096 bytes are read and a longer value is
    // cut there.
    auto reply = desktopReply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
    if (!reply) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

struct DesktopWindowClass {
    std::string instance;
    std::string name;
};

/// WM_CLASS holds the instance and the class, each ending in a NUL.
DesktopWindowClass desktopWindowClass(xcb_connection_t* connection, xcb_window_t window) {
    // For "trayer\0trayer\0" end is 6 and classEnd is 13, so the class is the 13 - 6 - 1 = 6 bytes
    // from offset 7. If the second NUL is missing, npos serves as the count and takes the rest. A
    // window without the property gives two empty strings, which the walk reads as not being a
    // client.
    const auto value = desktopWindowProperty(connection, window, XCB_ATOM_WM_CLASS);
    const auto end = value.find('\0');
    if (end == std::string::npos) return {value, {}};
    const auto classEnd = value.find('\0', end + 1);
    return {value.substr(0, end), value.substr(end + 1, classEnd == std::string::npos ? classEnd : classEnd - end - 1)};
}

// Collects the icons below a window depth first. It borrows the connection, which must outlive it,
// and looks up the title atom once for the whole walk.
class TrayWalk {
public:
    explicit TrayWalk(xcb_connection_t* connection)
        : connection_(connection), netName_(desktopAtom(connection, "_NET_WM_NAME")) {}

    /// Walks the tree below `window`; inside a trayer window, every client
    /// (a window with WM_CLASS) that is mapped is an icon.
    void walk(xcb_window_t window, bool insideTray, std::vector<TrayIcon>& icons) {
        auto tree = desktopReply(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree) return;
        // The array lies inside the reply, so tree has to stay alive until the loop, with its
        // recursion, is done.
        const auto* children = xcb_query_tree_children(tree.get());
        for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index) {
            const auto child = children[index];
            const auto windowClass = desktopWindowClass(connection_, child);
            if (insideTray && !windowClass.instance.empty()) {
                if (auto icon = iconOf(child, windowClass.instance)) icons.push_back(*icon);
                // An icon's own child windows are not searched, so one client counts once at most.
                // Windows without WM_CLASS, such as plain containers in the panel, fall through to
                // the recursion below and keep insideTray set.
                continue;
            }
            // trayer's panel is of the class "trayer".
            walk(child, insideTray || windowClass.name == "trayer", icons);
        }
    }

private:
    std::optional<TrayIcon> iconOf(xcb_window_t window, const std::string& instance) {
        auto attributes = desktopReply(
            xcb_get_window_attributes_reply(connection_, xcb_get_window_attributes(connection_, window), nullptr));
        auto geometry =
            desktopReply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window), nullptr));
        // Viewable means that the window and all its ancestors are mapped, so an icon in a hidden
        // panel is left out too.
        if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return std::nullopt;
        auto title = desktopWindowProperty(connection_, window, netName_);
        // Older programs set only WM_NAME. With neither property the title is empty and the icon
        // is still reported.
        if (title.empty()) title = desktopWindowProperty(connection_, window, XCB_ATOM_WM_NAME);
        return TrayIcon{window, instance, title, geometry->width, geometry->height};
    }

    xcb_connection_t* connection_;
    xcb_atom_t netName_;
};

/// Whether `window` is a mapped override-redirect window of `instance`
/// whose type is none of `passing` (a tooltip comes and goes with the pointer).
bool isOpenPopupWindow(xcb_connection_t* connection, xcb_window_t window, const std::string& instance, xcb_atom_t type,
                       const std::vector<xcb_atom_t>& passing) {
    if (desktopWindowClass(connection, window).instance != instance) return false;
    const auto value = desktopWindowProperty(connection, window, type);
    // The type property is a list of four-byte atoms in order of preference: 8 bytes are read at
    // offsets 0 and 4. One passing type anywhere in the list rules the window out, while a window
    // that names no type goes on to the checks below. The bytes carry no alignment promise for an
    // atom, hence memcpy.
    for (std::size_t offset = 0; offset + sizeof(xcb_atom_t) <= value.size(); offset += sizeof(xcb_atom_t)) {
        xcb_atom_t atom = 0;
        std::memcpy(&atom, value.data() + offset, sizeof atom);
        if (std::find(passing.begin(), passing.end(), atom) != passing.end()) return false;
    }
    auto attributes = desktopReply(
        xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr));
    return attributes && attributes->override_redirect && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

bool traySelectionOwned(xcb_connection_t* connection, xcb_atom_t selection) {
    auto owner = desktopReply(
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr));
    // A missing reply counts as not owned, so the caller's loop goes on to find out why.
    return owner && owner->owner != XCB_WINDOW_NONE;
}

int desktopMillisecondsUntil(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // poll takes a negative timeout as no limit at all, so a deadline passed 5 ms ago must give 0
    // and not -5.
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

std::optional<std::string> awaitSystemTray(const std::string& display, pid_t trayPid, int limitMilliseconds) {
    auto connection = connectDesktopDisplay(display);
    if (xcb_connection_has_error(connection.get())) return "cannot connect to " + display;
    // The first screen's root, which goes with the S0 in the selection's name.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const xcb_atom_t selection = desktopAtom(connection.get(), "_NET_SYSTEM_TRAY_S0");
    // A new tray announces itself to the root's structure listeners; told
    // before looking, so the announcement cannot slip between look and wait.
    const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection.get(), root, XCB_CW_EVENT_MASK, &events);
    xcb_flush(connection.get());
    // A pidfd lets one poll watch the tray's exit together with the X connection. A tray that has
    // already died but is not yet reaped still opens and reads as ready at once. Nothing is reaped
    // here; that stays with whoever started it.
    const int exited = static_cast<int>(::syscall(SYS_pidfd_open, trayPid, 0));
    if (exited < 0) return std::string("the tray is not running");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMilliseconds);
    std::optional<std::string> failure;
    // The selection's owner decides, not the event: whatever wakes the poll only leads to another
    // look. The events are drained at the end of each round, since unread ones would keep the
    // descriptor readable and turn the wait into a busy loop.
    while (!traySelectionOwned(connection.get(), selection)) {
        pollfd ready[2] = {{xcb_get_file_descriptor(connection.get()), POLLIN, 0}, {exited, POLLIN, 0}};
        if (::poll(ready, 2, desktopMillisecondsUntil(deadline)) <= 0) {
            failure = "no tray took _NET_SYSTEM_TRAY_S0 in time";
            // Failures leave by break rather than return, so that the pidfd is closed below.
            break;
        }
        if (ready[1].revents != 0) {
            failure = "the tray exited before it took _NET_SYSTEM_TRAY_S0";
            break;
        }
        if (xcb_connection_has_error(connection.get())) {
            failure = "lost the display while waiting for the tray";
            break;
        }
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection.get())) std::free(event);
    }
    ::close(exited);
    return failure;
}

std::vector<TrayIcon> embeddedTrayIcons(const std::string& display) {
    auto connection = connectDesktopDisplay(display);
    std::vector<TrayIcon> icons;
    // No display and no icons look the same to the caller: an empty list.
    if (xcb_connection_has_error(connection.get())) return icons;
    TrayWalk(connection.get()).walk(xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root, false, icons);
    return icons;
}

int openPopupWindows(const std::string& display, const std::string& instance) {
    auto connection = connectDesktopDisplay(display);
    if (xcb_connection_has_error(connection.get())) return 0;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection.get())).data->root;
    const xcb_atom_t type = desktopAtom(connection.get(), "_NET_WM_WINDOW_TYPE");
    const std::vector<xcb_atom_t> passing{desktopAtom(connection.get(), "_NET_WM_WINDOW_TYPE_TOOLTIP"),
                                          desktopAtom(connection.get(), "_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                                          desktopAtom(connection.get(), "_NET_WM_WINDOW_TYPE_DND")};
    // Popups are override-redirect: children of the root, never framed.
    auto tree = desktopReply(xcb_query_tree_reply(connection.get(), xcb_query_tree(connection.get(), root), nullptr));
    if (!tree) return 0;
    // Only direct children of the root are looked at, so a program's ordinary windows, framed or
    // not override-redirect, add nothing to the count.
    const auto* children = xcb_query_tree_children(tree.get());
    int open = 0;
    for (int index = 0; index < xcb_query_tree_children_length(tree.get()); ++index)
        open += isOpenPopupWindow(connection.get(), children[index], instance, type, passing);
    return open;
}

}  // namespace vantely::testing
