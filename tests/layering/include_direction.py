#!/usr/bin/env python3
"""Fails when an `#include` of the source tree points against the allowed direction.

Rules (ARCHITECTURE.md explains them):
  - modules stand in layers (MODULE_LAYERS): a module includes itself and the
    modules it stands on, directly or through others; never one above it or
    one beside it;
  - the same holds for the sub-folders of a ranked folder (LAYERS: Platform,
    Platform/Net, VantelyAccessClient, VantelyLinkPlatform), where "." stands
    for the folder's own files; every sub-folder of a ranked folder has a rank;
  - Qt (`#include <Q...>`) appears only in Qt/ folders of the interface
    modules (QT_MODULES), and only a Qt/ folder includes a Qt/ folder;
  - module code never includes tests/, fuzz/ or bench/;
  - no folders include each other, directly or round a loop, at any depth;
  - each library of CMakeLists.txt links exactly the libraries its files include.
tests/<Module>/<folder>/ obeys the rules of the folder it tests (and may reach
into that folder's sub-folders, whose tests it holds), and is treated as that
folder when included (test helpers of a higher layer stay out of a lower
layer's tests); other test folders (tests/support, tests/netlab,
tests/integration) may include anything.

Usage: include_direction.py SOURCE_ROOT
"""

import os
import re
import sys


def stack(*names):
    """Layers each standing directly on the name before it; the first name is
    what the stack stands on and gets no entry here."""
    return {name: {below} for below, name in zip(names, names[1:])}


# Each module with the modules it stands on directly.
MODULE_LAYERS = {
    "Platform": set(),
    # The service shares the messages and their checks with the devices, never
    # the devices' own code.
    **stack("Platform", "VantelyAccessProtocol", "AccessService", "AccessServiceApp"),
    # Port mapping, all that the mapping service links besides Platform: the
    # PCP and the UPnP stacks side by side on the vocabulary, the engine over both.
    **stack("Platform", "PortMappingCore", "PortMappingNetwork", "PortMapping", "PCPCore", "PCPProvider"),
    **stack("PortMapping", "UPnPCore", "UPnPProvider"),
    "PortMappingEngine": {"PCPProvider", "UPnPProvider"},
    # The provider adapters include the system NAT provider.
    **stack("PortMappingEngine", "SystemNATProvider", "PortMappingProviders", "VantelyLinkMappingProtocol",
            "VantelyLinkMapping", "VantelyLinkMappingApp"),
    # The devices' client builds in port mapping and the mapping service's wire
    # model (its in-process traversal mapping), never the service itself.
    "VantelyAccessClient": {"VantelyAccessProtocol", "VantelyLinkMappingProtocol"},
    # The application: its domain layer on Platform alone; its platform
    # services over the domain layer and the access client; the viewer model;
    # the interface components; the views; the executable.
    "VantelyLinkCore": {"Platform"},
    "VantelyLinkPlatform": {"VantelyLinkCore", "VantelyAccessClient"},
    # The viewer model holds no network code and none of the access client:
    # the transfer store on Platform, the clipboard model on the store, the
    # client model on both.
    **stack("Platform", "VantelyFiles", "VantelyClipboard", "VantelyClient"),
    "VantelyUI": {"VantelyClient"},
    "VantelyAccessUI": {"VantelyUI"},
    "VantelyLinkUI": {"VantelyAccessUI", "VantelyLinkPlatform"},
    "VantelyLinkApp": {"VantelyAccessUI", "VantelyLinkUI"},
}

# Each ranked folder ("" is the root) with its sub-folders, each with the
# sub-folders it stands on directly. "." is the folder's own files.
LAYERS = {
    "": MODULE_LAYERS,
    "Platform": {
        "Core": set(),
        "Runtime": {"Core"},
        "Text": {"Core"},
        "Coding": {"Core"},
        "Crypto": {"Core"},
        "QR": {"Core"},
        # The program's folders and replace-by-rename: whatever writes a file.
        "Files": {"Core"},
        "Keychain": {"Files"},
        "Archive": {"Files"},
        "Log": {"Files", "Coding", "Runtime"},
        "Login": {"Files", "Runtime"},
        "Update": {"Runtime"},
        # The service a person configured: its file, the variables over it.
        "Settings": {"Files", "Coding", "Runtime"},
        "Net": {"Crypto", "Runtime", "Settings"},
        "IPC": {"Net", "Coding", "Files"},
        # Finds the process behind a loopback connection and reads the VNC
        # password file.
        "ScreenSharing": {"Net", "Files"},
    },
    # A listener publishes, and a dial resolves, through DNS-SD; QUIC and the
    # service's clients stand on the sockets and the TLS transport.
    "Platform/Net": {"DNSSD": set(), ".": {"DNSSD"}, "QUIC": {"."}, "HTTP": {"."}},
    # One sub-folder per subsystem, in the order they are built, over the
    # records that several of them share.
    "VantelyAccessClient": {
        "Records": set(),
        **stack("Records", "Transport", "PeerTLS", "Traversal", "Routes", "Relay", "Gateway", "Pairing",
                "LocalNetwork", "TraversalMapping", "Benchmark", "BenchmarkEnds"),
    },
    # The worker and the diagnostics use the connectivity folder's identity store.
    "VantelyLinkPlatform": {
        "NativeSharing": set(),
        **stack("NativeSharing", "Connectivity", "Diagnostics", "Worker"),
    },
}

# Modules whose Qt/ sub-folders, and only those, include Qt: their models stay
# plain C++ and build and test without a display.
QT_MODULES = {"VantelyUI", "VantelyAccessUI", "VantelyLinkUI", "VantelyLinkApp"}
QT_FOLDER = "Qt"

# Folders that consume modules and that no module may include.
CONSUMERS = {"tests", "fuzz", "bench"}

SKIPPED = {".git", "build"}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
QT_INCLUDE = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z][^>]*)>", re.MULTILINE)
LIBRARY = re.compile(r"^\s*vantely_(qt_)?library\(([^)]*)\)", re.MULTILINE)


def standing_on(layers, name):
    """Every layer that `name` stands on, directly or through others."""
    found, pending = set(), list(layers[name])
    while pending:
        below = pending.pop()
        if below not in found:
            found.add(below)
            pending.extend(layers[below])
    return found


def source_files(root):
    for directory, subdirectories, files in os.walk(root):
        relative = os.path.relpath(directory, root)
        top = relative.split(os.sep)[0]
        if top in SKIPPED or top.startswith("build") or top.startswith("."):
            if relative != ".":
                subdirectories[:] = []
                continue
        subdirectories[:] = [d for d in subdirectories if not d.startswith(".") and not d.startswith("build")]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(relative, name)).replace(os.sep, "/")


def resolve(root, source, included):
    """The repository path of an included file, or None when it is not ours."""
    for candidate in (included, os.path.join(os.path.dirname(source), included)):
        candidate = os.path.normpath(candidate).replace(os.sep, "/")
        if os.path.isfile(os.path.join(root, candidate)):
            return candidate
    return None


def governed(path):
    """The module path whose rules a file obeys: tests/X/... obeys X/..."""
    parts = path.split("/")
    if parts[0] == "tests" and len(parts) > 2 and parts[1] in MODULE_LAYERS:
        return parts[1:]
    return parts


def in_qt_folder(parts):
    return parts[0] in QT_MODULES and QT_FOLDER in parts[1:-1]


def describe(prefix, name):
    if name == ".":
        return f"the own files of {prefix}/" if prefix else "the root's own files"
    return f"{prefix}/{name}" if prefix else name


def rank_violation(source_folder, target_folder):
    """Why the folder `source_folder` must not include `target_folder` (both
    lists of path parts), or None. They are compared where they part."""
    for depth in range(max(len(source_folder), len(target_folder)) + 1):
        here = source_folder[depth] if depth < len(source_folder) else "."
        there = target_folder[depth] if depth < len(target_folder) else "."
        if here == there:
            if here == ".":
                return None
            continue
        prefix = "/".join(source_folder[:depth])
        layers = LAYERS.get(prefix)
        # A folder without rank is reported once, by unranked().
        if layers is None or here not in layers or there not in layers:
            return None
        if there in standing_on(layers, here):
            return None
        side = "above" if here in standing_on(layers, there) else "beside"
        return f"{describe(prefix, here)} must not include {describe(prefix, there)} (ranked {side} it)"
    return None


def unranked(path):
    """Why the folder of a file has no place in the layers, or None."""
    parts = governed(path)
    if parts[0] not in MODULE_LAYERS:
        if len(parts) > 1 and parts[0] not in CONSUMERS:
            return f"{parts[0]}/ is no known module (add it to this check and to ARCHITECTURE.md)"
        return None
    folder = parts[:-1]
    for depth in range(1, len(folder) + 1):
        prefix = "/".join(folder[:depth])
        layers = LAYERS.get(prefix)
        name = folder[depth] if depth < len(folder) else "."
        if layers is not None and name not in layers:
            if name == ".":
                return f"{prefix}/ ranks its sub-folders only: its own files belong in one of them"
            return f"{prefix}/{name}/ has no rank (add it to this check and to ARCHITECTURE.md)"
        if name == ".":
            return None
    return None


def violation(source, target):
    """Why including `target` from `source` is against the direction, or None."""
    source_parts, target_parts = governed(source), governed(target)
    module, target_module = source_parts[0], target_parts[0]
    if module not in MODULE_LAYERS:
        return None
    if target_module in CONSUMERS:
        # Test helpers serve tests only.
        if source.split("/")[0] in CONSUMERS:
            return None
        return f"{module} must not include {target_module}/"
    if target_module not in MODULE_LAYERS:
        return f"{target_module}/ is no known module (add it to this check and to ARCHITECTURE.md)"
    if in_qt_folder(target_parts) and not in_qt_folder(source_parts):
        return f"only a {QT_FOLDER}/ folder includes a {QT_FOLDER}/ folder: models build without Qt"
    source_folder, target_folder = source_parts[:-1], target_parts[:-1]
    is_test = len(source_parts) < len(source.split("/"))
    if is_test and len(target_folder) > len(source_folder) and target_folder[:len(source_folder)] == source_folder:
        # The tests of a folder hold those of its sub-folders.
        return None
    return rank_violation(source_folder, target_folder)


def qt_violation(source, text):
    """The Qt headers `source` includes although it may not, as problem lines."""
    parts = governed(source)
    if parts[0] not in MODULE_LAYERS or in_qt_folder(parts):
        return []
    return [f"{source}: #include <{header}>: Qt belongs in the {QT_FOLDER}/ folders of "
            f"{', '.join(sorted(QT_MODULES))}" for header in QT_INCLUDE.findall(text)]


def strongly_connected(edges):
    """Strongly connected sets of more than one node (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack_, on_stack, components = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack_.append(node)
        on_stack.add(node)
        for successor in sorted(graph[node]):
            if successor not in index:
                visit(successor)
                low[node] = min(low[node], low[successor])
            elif successor in on_stack:
                low[node] = min(low[node], index[successor])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack_.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                components.append(sorted(component))

    for node in sorted(graph):
        if node not in index:
            visit(node)
    return components


def truncated(folder, depth):
    return "/".join(folder.split("/")[:depth])


def folder_loops(includes):
    """Folders that include each other, looked at to every depth: at depth d a
    folder stands for everything below its first d parts. A loop already
    reported at a smaller depth is not reported again at a larger one."""
    folders = {os.path.dirname(path) or "." for pair in includes for path in pair}
    deepest = max((len(folder.split("/")) for folder in folders), default=0)
    reported, problems = [], []
    for depth in range(1, deepest + 1):
        edges = {}
        for source, target in includes:
            a, b = (truncated(os.path.dirname(path) or ".", depth) for path in (source, target))
            if a != b:
                edges.setdefault((a, b), f"{source} -> {target}")
        for component in strongly_connected(edges):
            members = set(component)
            if any(len(coarse) > 1 and coarse <= earlier
                   for earlier_depth, earlier in reported
                   for coarse in [{truncated(member, earlier_depth) for member in members}]):
                continue
            reported.append((depth, members))
            witnesses = [witness for (a, b), witness in sorted(edges.items()) if a in members and b in members]
            problems.append("folders include each other: " + ", ".join(component) + "\n    " +
                            "\n    ".join(witnesses))
    return problems


def link_problems(root, includes):
    """Libraries of the root CMakeLists.txt whose DEPENDS differ from the
    libraries their files include."""
    path = os.path.join(root, "CMakeLists.txt")
    if not os.path.isfile(path):
        return []
    with open(path, encoding="utf-8") as file:
        text = re.sub(r"#[^\n]*", "", file.read())
    libraries = {}
    for match in LIBRARY.finditer(text):
        arguments = match.group(2).split()
        depends = arguments[arguments.index("DEPENDS") + 1:] if "DEPENDS" in arguments else []
        # A module's Qt/ folder is a library of its own.
        folder = arguments[1].rstrip("/") + (f"/{QT_FOLDER}" if match.group(1) else "")
        libraries[arguments[0]] = (folder, set(depends))

    def library_of(file_path):
        owners = [(len(folder), name) for name, (folder, _) in libraries.items()
                  if file_path.startswith(folder + "/")]
        return max(owners)[1] if owners else None

    included = {name: set() for name in libraries}
    for source, target in includes:
        source_library, target_library = library_of(source), library_of(target)
        if source_library and target_library and source_library != target_library:
            included[source_library].add(target_library)
    problems = []
    for name, (_, depends) in sorted(libraries.items()):
        linked = depends & libraries.keys()
        if included[name] - linked:
            problems.append(f"CMakeLists.txt: {name} includes {', '.join(sorted(included[name] - linked))} "
                            "without linking it (add it to DEPENDS)")
        if linked - included[name]:
            problems.append(f"CMakeLists.txt: {name} links {', '.join(sorted(linked - included[name]))} "
                            "without including it (drop it from DEPENDS)")
    return problems


def check(root):
    """Every problem found under root, as text lines."""
    problems, includes, unranked_folders = [], [], []
    for source in sorted(source_files(root)):
        reason = unranked(source)
        if reason and reason not in unranked_folders:
            unranked_folders.append(reason)
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as file:
            text = file.read()
        problems.extend(qt_violation(source, text))
        for included in INCLUDE.findall(text):
            target = resolve(root, source, included)
            if target is None:
                continue
            reason = violation(source, target)
            if reason:
                problems.append(f"{source}: #include \"{included}\": {reason}")
            includes.append((source, target))
    return unranked_folders + problems + folder_loops(includes) + link_problems(root, includes)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    print(f"{len(problems)} include-direction problem(s)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
