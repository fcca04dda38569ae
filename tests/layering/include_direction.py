#!/usr/bin/env python3
"""Fails when an `#include "..."` of the source tree points against the allowed direction.

Rules (ARCHITECTURE.md explains them):
  - Platform depends on nothing of ours;
  - VantelyAccessProtocol never on VantelyAccessClient (only on Platform);
  - the port-mapping modules only on Platform and on each other: never on the
    access client, the protocol module or the app;
  - within VantelyAccessClient, a subsystem's sub-folder never on the
    sub-folder of a higher subsystem, and every sub-folder has a rank below;
  - module code never includes tests/, fuzz/ or bench/;
  - no folders (two levels deep) include each other, directly or round a loop.
tests/<Module>/<sub-folder>/ obeys the rules of the folder it tests, and is
treated as that folder when included (test helpers of a higher layer stay out
of a lower layer's tests); other test folders (tests/support, tests/netlab,
tests/integration) may include anything.

Usage: include_direction.py SOURCE_ROOT
"""

import os
import re
import sys

PORT_MAPPING = {
    "PortMappingCore", "PortMappingNetwork", "PCPCore", "PCPProvider", "UPnPCore",
    "UPnPProvider", "PortMapping", "SystemNATProvider", "VantelyLinkMappingProtocol", "VantelyLinkMapping",
}
APP = {
    "VantelyLinkCore", "VantelyLinkPlatform", "VantelyLinkApp", "VantelyLinkUI", "VantelyAccessUI",
    "VantelyClient", "VantelyFiles", "VantelyClipboard", "VantelyUI",
}
MODULES = {"Platform", "VantelyAccessProtocol", "VantelyAccessClient", "AccessService"} | PORT_MAPPING | APP
# Folders that consume modules and that no module may include.
CONSUMERS = {"tests", "fuzz", "bench"}

# The modules each module may include besides itself; absent: any module.
ALLOWED = {"Platform": set(), "VantelyAccessProtocol": {"Platform"},
           "AccessService": {"Platform", "VantelyAccessProtocol"}}
ALLOWED.update({module: {"Platform"} | PORT_MAPPING for module in PORT_MAPPING})

# The subsystem each sub-folder of VantelyAccessClient holds: a folder may
# include folders of its own or a lower subsystem only.
ACCESS_CLIENT_SUBSYSTEMS = {
    "Transport": 3, "PeerTLS": 4, "Traversal": 5, "Routes": 6, "Session": 7,
    "Relay": 8, "Gateway": 9, "Pairing": 10, "LocalNetwork": 11,
}

SKIPPED = {".git", "build"}
SOURCE_SUFFIXES = (".hpp", ".cpp", ".h")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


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
    if parts[0] == "tests" and len(parts) > 2 and parts[1] in MODULES:
        return parts[1:]
    return parts


def folder(path):
    parts = path.split("/")
    return "/".join(parts[:2]) if len(parts) > 2 else parts[0]


def violation(source, target):
    """Why including `target` from `source` is against the direction, or None."""
    source_parts, target_parts = governed(source), governed(target)
    module, target_module = source_parts[0], target_parts[0]
    if module not in MODULES:
        return None
    if target_module in CONSUMERS:
        # Test helpers serve tests only.
        if source.split("/")[0] in CONSUMERS:
            return None
        return f"{module} must not include {target_module}/"
    if target_module not in MODULES:
        return f"{target_module}/ is no known module (add it to this check and to ARCHITECTURE.md)"
    if module != target_module:
        allowed = ALLOWED.get(module)
        if allowed is not None and target_module not in allowed:
            return f"{module} must not depend on {target_module}"
        return None
    if module == "VantelyAccessClient" and len(source_parts) > 2 and len(target_parts) > 2:
        ranks = []
        for sub_folder in (source_parts[1], target_parts[1]):
            if sub_folder not in ACCESS_CLIENT_SUBSYSTEMS:
                return (f"VantelyAccessClient/{sub_folder}/ has no subsystem rank "
                        "(add it to this check and to ARCHITECTURE.md)")
            ranks.append(ACCESS_CLIENT_SUBSYSTEMS[sub_folder])
        if ranks[1] > ranks[0]:
            return (f"VantelyAccessClient/{source_parts[1]} (subsystem {ranks[0]}) must not include "
                    f"VantelyAccessClient/{target_parts[1]} (subsystem {ranks[1]})")
    return None


def folder_cycles(edges):
    """Strongly connected sets of more than one folder (Tarjan)."""
    graph = {}
    for a, b in edges:
        graph.setdefault(a, set()).add(b)
        graph.setdefault(b, set())
    index, low, stack, on_stack, components = {}, {}, [], set(), []

    def visit(node):
        index[node] = low[node] = len(index)
        stack.append(node)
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
                member = stack.pop()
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


def check(root):
    """Every problem found under root, as text lines."""
    problems, edges = [], {}
    for source in sorted(source_files(root)):
        with open(os.path.join(root, source), encoding="utf-8", errors="replace") as file:
            text = file.read()
        for included in INCLUDE.findall(text):
            target = resolve(root, source, included)
            if target is None:
                continue
            reason = violation(source, target)
            if reason:
                problems.append(f"{source}: #include \"{included}\": {reason}")
            if folder(source) != folder(target):
                edges.setdefault((folder(source), folder(target)), f"{source} -> {target}")
    for component in folder_cycles(edges):
        members = set(component)
        witnesses = [witness for (a, b), witness in sorted(edges.items()) if a in members and b in members]
        problems.append("folders include each other: " + ", ".join(component) + "\n    " + "\n    ".join(witnesses))
    return problems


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
