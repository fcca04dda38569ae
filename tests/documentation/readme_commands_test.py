#!/usr/bin/env python3
"""The commands the README and docs/ show are ones that work as written.

readme_commands_test.py SOURCE_DIR VANTELY_LINK VANTELY_ACCESS_SERVICE

Every script of the tree a page names (./run.sh, bench/NAME.sh, scripts/NAME,
tests/...) exists; every relative link of a page leads to a file; every switch
a shown `vantely-link` command uses is one `vantely-link --help` lists (those
after --network-benchmark: one its usage lists), and every switch of a shown
`vantely-access-service` command one its --help lists; the README's first
screen holds the quick start, and the preview names `--help` gives are the
ones docs/command-line.md lists.
"""

import re
import subprocess
import sys
from pathlib import Path

FIRST_SCREEN_LINES = 40


def program_output(*command):
    done = subprocess.run(command, capture_output=True, text=True, timeout=60)
    return done.stdout + done.stderr


def switches(text):
    return set(re.findall(r"(?<![\w-])--[A-Za-z][\w-]*", text))


def shown_commands(page):
    """Every inline code span and every line of a code block, comments cut."""
    text = page.read_text(encoding="utf-8")
    blocks = re.findall(r"```[a-z]*\n(.*?)```", text, flags=re.S)
    lines = [line for block in blocks for line in block.splitlines()]
    inline = re.sub(r"```[a-z]*\n.*?```", "", text, flags=re.S)
    spans = re.findall(r"`([^`\n]+)`", inline)
    commands = []
    for line in lines + spans:
        command = line.split(" # ")[0].strip()
        if command:
            commands.append(command)
    return text, commands


def main():
    source, link_program, service_program = Path(sys.argv[1]), sys.argv[2], sys.argv[3]
    link_help = program_output(link_program, "--help")
    benchmark_usage = program_output(link_program, "--network-benchmark", "--help")
    service_help = program_output(service_program, "--help")
    known = {
        "vantely-link": switches(link_help),
        "vantely-access-service": switches(service_help),
    }
    pages = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    failures = []
    for page in pages:
        text, commands = shown_commands(page)
        name = page.relative_to(source)
        for path in set(re.findall(r"(?<![\w/.-])(?:\./)?((?:bench|scripts|tests)/[\w./-]+\.(?:sh|py)|run\.sh|test\.sh)", text)):
            if not (source / path).is_file():
                failures.append(f"{name}: names {path}, which does not exist")
        for target in re.findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
            if not (page.parent / target).exists():
                failures.append(f"{name}: links to {target}, which does not exist")
        for command in commands:
            words = command.split()
            if not words:
                continue
            program = Path(words[0]).name
            if program == "run.sh":
                program = "vantely-link"
            if program not in known:
                continue
            rest = " ".join(words[1:])
            if program == "vantely-link" and "--network-benchmark" in words:
                before, _, after = rest.partition("--network-benchmark")
                unknown = (switches(before) - known[program]) | (switches(after) - switches(benchmark_usage) - {"--help"})
            else:
                unknown = switches(rest) - known[program]
            for switch in sorted(unknown):
                failures.append(f"{name}: `{command}` uses {switch}, which {program} does not list")
    readme = (source / "README.md").read_text(encoding="utf-8").splitlines()
    first_screen = "\n".join(readme[:FIRST_SCREEN_LINES])
    for needed in ("## Quick start", "./run.sh", "./test.sh", "x0vncserver", "-UseBlacklist=0",
                   "127.0.0.1:5900", "Run your own service"):
        if needed not in first_screen:
            failures.append(f"README.md: its first {FIRST_SCREEN_LINES} lines lack {needed}")
    names = re.search(r"NAME is one of\n(.*?),\n  and", link_help, flags=re.S)
    command_line = (source / "docs" / "command-line.md").read_text(encoding="utf-8")
    for preview in (names.group(1).replace(",", " ").split() if names else ["(no names in --help)"]):
        if f"`{preview}`" not in command_line:
            failures.append(f"docs/command-line.md: lacks the --preview-worker name {preview}")
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
