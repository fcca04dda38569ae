#!/usr/bin/python3
"""Drives a program through its accessibility tree on the AT-SPI bus.

The desktop tests run it once per step, in the environment of their private
session (DISPLAY and DBUS_SESSION_BUS_ADDRESS). APP is an application's
accessible name (a Qt program's application name), NAME a control's
accessible name (a Qt widget's text unless it sets one of its own).

  wait-for APP NAME   waits until the control exists (and shows, with --showing)
  exists APP NAME     whether it exists now
  gone APP NAME       waits until no such control shows
  press APP NAME      waits for it, then does its action (--action, else the first)
  text APP NAME       prints its text (a label's text, else its name)
  items APP NAME      prints the items of the menu NAME that show, one a line
                      (for a menu bar's item, those of its menu)
  states APP NAME     prints its states, one a line ("enabled", "showing", ...)
  popup APP -- CMD    runs CMD (a click) and waits for a popup menu of APP
                      to show; prints its items, and presses --press ITEM
  tree APP            prints the tree, for a failing test's log
  wait-app APP        waits until the application is on the bus
  wait-gone APP       waits until the application has left the bus

Every wait polls the tree until --timeout seconds have passed. Exit status:
0 done, 1 what was asked for is not there (or did not go), 2 bad usage,
3 the accessibility bus cannot be reached.
"""

import argparse
import re
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

import pyatspi  # noqa: E402

NOT_FOUND = 1
USAGE = 2
NO_BUS = 3
POLL_SECONDS = 0.1
# Deep enough for any window of this program; a cycle in a broken tree ends here.
MAX_DEPTH = 40


class DriverError(Exception):
    def __init__(self, message, status=NOT_FOUND):
        super().__init__(message)
        self.status = status


def normalized_role(text):
    return text.lower().replace("_", " ").replace("-", " ").strip()


def role_of(accessible):
    try:
        return normalized_role(accessible.getRoleName())
    except GLib.GError:
        return ""


def name_of(accessible):
    try:
        return accessible.name or ""
    except GLib.GError:
        return ""


def children_of(accessible):
    try:
        count = accessible.childCount
    except GLib.GError:
        return []
    children = []
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except GLib.GError:
            continue
        if child is not None:
            children.append(child)
    return children


def is_showing(accessible):
    try:
        return accessible.getState().contains(pyatspi.STATE_SHOWING)
    except GLib.GError:
        return False


def applications(name):
    """The applications on the bus named `name` ("NAME@PID": only that
    process's, for two instances of one program), read afresh each time:
    the library's cache is only as fresh as the events the program sends."""
    name, _, pid = name.partition("@")
    try:
        desktop = pyatspi.Registry.getDesktop(0)
    except GLib.GError as error:
        raise DriverError(f"no accessibility bus: {error.message}", NO_BUS)
    found = []
    for application in children_of(desktop):
        try:
            application.set_cache_mask(Atspi.Cache.NONE)
            if pid and application.get_process_id() != int(pid):
                continue
        except GLib.GError:
            continue
        if name_of(application) == name:
            found.append(application)
    return found


def descendants(root, showing_only=False, depth=0):
    """The tree below `root`, depth first; with `showing_only`, nothing
    under a control that does not show (each step is a call to the program)."""
    for child in children_of(root):
        if showing_only and not is_showing(child):
            continue
        yield child
        if depth < MAX_DEPTH:
            yield from descendants(child, showing_only, depth + 1)


class Query:
    def __init__(self, app, name, role=None, showing=False):
        self.app = app
        self.name = name
        self.role = normalized_role(role) if role else None
        self.showing = showing

    def matches(self, accessible):
        if name_of(accessible) != self.name:
            return False
        if self.role and role_of(accessible) != self.role:
            return False
        return not self.showing or is_showing(accessible)

    def find(self):
        for application in applications(self.app):
            for accessible in descendants(application, self.showing):
                if self.matches(accessible):
                    return accessible
        return None

    def describe(self):
        role = f" ({self.role})" if self.role else ""
        showing = " showing" if self.showing else ""
        return f"{self.name!r}{role}{showing} in {self.app!r}"


def poll(condition, timeout):
    """condition()'s first truthy value within `timeout` seconds, else None."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() >= deadline:
            return None
        time.sleep(POLL_SECONDS)


def wait_for(query, timeout):
    found = poll(query.find, timeout)
    if found is None:
        absent = "" if applications(query.app) else " (the application is not on the bus)"
        raise DriverError(f"no control {query.describe()} within {timeout:g} s{absent}")
    return found


def text_of(accessible):
    try:
        text = accessible.queryText()
        return text.getText(0, text.characterCount)
    except NotImplementedError:
        return name_of(accessible)


def press(accessible, action_name):
    try:
        action = accessible.queryAction()
    except NotImplementedError:
        raise DriverError(f"{name_of(accessible)!r} has no actions")
    names = [action.getName(index) for index in range(action.nActions)]
    if not names:
        raise DriverError(f"{name_of(accessible)!r} has no actions")
    index = names.index(action_name) if action_name in names else None
    if action_name and index is None:
        raise DriverError(f"{name_of(accessible)!r} has no action {action_name!r}, only {names}")
    action.doAction(index or 0)


def describe_tree(root, depth=0):
    states = " showing" if is_showing(root) else ""
    lines = [f"{'  ' * depth}[{role_of(root)}] {name_of(root)!r}{states}"]
    if depth < MAX_DEPTH:
        for child in children_of(root):
            lines.extend(describe_tree(child, depth + 1))
    return lines


class PopupWatch:
    """Waits for a popup menu of `app` to show after `command` runs. A Qt
    program sends the events a client listens to only once it has heard of
    the listener, so the listener is in place before the command runs."""

    EVENTS = ("object:state-changed:showing", "window:create", "object:state-changed:focused")

    def __init__(self, app, command, timeout):
        self.app = app
        self.command = command
        self.timeout = timeout
        self.menu = None
        self.failure = None

    def is_popup_of_app(self, accessible):
        if accessible is None or role_of(accessible) not in ("popup menu", "menu"):
            return False
        try:
            application = accessible.get_application()
        except GLib.GError:
            return False
        return application is not None and name_of(application) == self.app.partition("@")[0]

    def on_event(self, event):
        source = event.source
        # A focused item names its menu as its parent.
        candidates = [source]
        try:
            candidates.append(source.parent)
        except GLib.GError:
            pass
        for candidate in candidates:
            if self.is_popup_of_app(candidate) and is_showing(candidate):
                self.menu = candidate
                pyatspi.Registry.stop()
                return

    def run_command(self):
        try:
            completed = subprocess.run(self.command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        except OSError as error:
            self.failure = f"cannot run {self.command[0]}: {error}"
            pyatspi.Registry.stop()
            return False
        if completed.returncode != 0:
            self.failure = f"{self.command[0]} failed ({completed.returncode}): {completed.stderr.strip()}"
            pyatspi.Registry.stop()
        return False

    def on_timeout(self):
        pyatspi.Registry.stop()
        return False

    def wait(self):
        if not poll(lambda: applications(self.app), self.timeout):
            raise DriverError(f"no application {self.app!r} within {self.timeout:g} s")
        pyatspi.Registry.registerEventListener(self.on_event, *self.EVENTS)
        # A round trip to the program after the registration: by its answer
        # the program has taken in the registry's news of the listener.
        for application in applications(self.app):
            children_of(application)
        GLib.idle_add(self.run_command)
        GLib.timeout_add(int(self.timeout * 1000), self.on_timeout)
        pyatspi.Registry.start()
        pyatspi.Registry.deregisterEventListener(self.on_event, *self.EVENTS)
        if self.failure:
            raise DriverError(self.failure)
        if self.menu is None:
            raise DriverError(f"no popup menu of {self.app!r} showed within {self.timeout:g} s")
        return self.menu


def command_wait_for(arguments):
    wait_for(query_of(arguments), arguments.timeout)


def command_exists(arguments):
    query = query_of(arguments)
    if query.find() is None:
        raise DriverError(f"no control {query.describe()}")


def command_gone(arguments):
    query = query_of(arguments)
    if not poll(lambda: query.find() is None, arguments.timeout):
        raise DriverError(f"control {query.describe()} still there after {arguments.timeout:g} s")


def command_press(arguments):
    press(wait_for(query_of(arguments), arguments.timeout), arguments.action)


def command_text(arguments):
    print(text_of(wait_for(query_of(arguments), arguments.timeout)))


def shown_items(menu):
    """A menu's items that show, without separators: what a user sees in it."""
    return [item for item in children_of(menu) if role_of(item) != "separator" and is_showing(item)]


def command_items(arguments):
    control = wait_for(query_of(arguments), arguments.timeout)
    # A menu bar's item holds its menu as its one child.
    children = children_of(control)
    menus = [child for child in children if role_of(child) in ("popup menu", "menu")]
    for item in shown_items(menus[0] if len(children) == 1 and menus else control):
        print(name_of(item))


def command_states(arguments):
    accessible = wait_for(query_of(arguments), arguments.timeout)
    for state in accessible.getState().getStates():
        print(pyatspi.stateToString(state).lower())


def command_popup(arguments):
    if not arguments.command:
        raise DriverError("popup needs a command after --", USAGE)
    menu = PopupWatch(arguments.app, arguments.command, arguments.timeout).wait()
    items = shown_items(menu)
    for item in items:
        print(name_of(item))
    if arguments.press is None:
        return
    chosen = [item for item in items if name_of(item) == arguments.press]
    if not chosen:
        raise DriverError(f"the popup menu has no item {arguments.press!r}")
    press(chosen[0], arguments.action)


def command_matching(arguments):
    """Prints the name of the first showing control whose whole name matches
    the pattern, once one shows."""
    pattern = re.compile(arguments.pattern)

    def first_match():
        for application in applications(arguments.app):
            for accessible in descendants(application, showing_only=True):
                if pattern.fullmatch(name_of(accessible)):
                    return name_of(accessible)
        return None

    found = poll(first_match, arguments.timeout)
    if not found:
        raise DriverError(f"no control named like {arguments.pattern!r} in {arguments.app!r}")
    print(found)


def command_tree(arguments):
    found = applications(arguments.app)
    if not found:
        names = [name_of(application) for application in children_of(pyatspi.Registry.getDesktop(0))]
        raise DriverError(f"no application {arguments.app!r}; on the bus: {names}")
    for application in found:
        print("\n".join(describe_tree(application)))


def command_wait_app(arguments):
    if not poll(lambda: applications(arguments.app), arguments.timeout):
        raise DriverError(f"no application {arguments.app!r} within {arguments.timeout:g} s")


def command_wait_gone(arguments):
    if not poll(lambda: not applications(arguments.app), arguments.timeout):
        raise DriverError(f"application {arguments.app!r} still on the bus after {arguments.timeout:g} s")


def query_of(arguments):
    return Query(arguments.app, arguments.name, arguments.role, arguments.showing)


def parser():
    top = argparse.ArgumentParser(description="Drives a program through its accessibility tree.")
    commands = top.add_subparsers(dest="command_name", required=True)

    def add(name, handler, with_control=True):
        command = commands.add_parser(name)
        command.add_argument("app")
        if with_control:
            command.add_argument("name")
            command.add_argument("--role", help="e.g. 'push button', 'label', 'menu item'")
            command.add_argument("--showing", action="store_true", help="only a control that shows")
        command.add_argument("--timeout", type=float, default=20.0)
        command.set_defaults(handler=handler)
        return command

    add("wait-for", command_wait_for)
    add("exists", command_exists)
    add("gone", command_gone)
    add("press", command_press).add_argument("--action", help="the action's name, else the first")
    add("text", command_text)
    add("items", command_items)
    add("states", command_states)
    popup = add("popup", command_popup, with_control=False)
    popup.add_argument("--press", help="the item to press once the menu shows")
    popup.add_argument("--action", help="the item's action, else the first")
    add("matching", command_matching, with_control=False).add_argument("pattern")
    add("tree", command_tree, with_control=False)
    add("wait-app", command_wait_app, with_control=False)
    add("wait-gone", command_wait_gone, with_control=False)
    return top


def main():
    # What follows "--" is a command of its own, options and all.
    words = sys.argv[1:]
    split = words.index("--") if "--" in words else len(words)
    arguments = parser().parse_args(words[:split])
    arguments.command = words[split + 1:]
    try:
        arguments.handler(arguments)
    except DriverError as error:
        print(f"atspi_driver: {error}", file=sys.stderr)
        return error.status
    return 0


if __name__ == "__main__":
    sys.exit(main())
