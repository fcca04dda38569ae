#!/usr/bin/env python3
"""Keeps the cursor catalog manifest's fingerprints equal to its reference files.

Each entry of VantelyUI/Resources/Vantely_VantelyUI.bundle/mac-cursor-catalog.json
names a reference pixel file in the bundle's cursors/ folder; its fingerprint
is the SHA-256 of that file's bytes, 64 lower-case hexadecimal digits.

Usage: cursor-catalog-fingerprints.py [--check]
  without arguments: rewrites each entry's "fingerprints" to [digest of its reference];
  --check: changes nothing and fails when a fingerprint, a file or a size disagrees.
"""

import hashlib
import json
import pathlib
import sys

BUNDLE = pathlib.Path(__file__).resolve().parent.parent / "VantelyUI" / "Resources" / "Vantely_VantelyUI.bundle"
MANIFEST = BUNDLE / "mac-cursor-catalog.json"


def problems_and_update(manifest):
    problems = []
    for entry in manifest["entries"]:
        reference = BUNDLE / "cursors" / entry["reference"]
        if not reference.is_file():
            problems.append(f"{entry['id']}: missing {reference.name}")
            continue
        pixels = reference.read_bytes()
        if len(pixels) != entry["width"] * entry["height"] * 4:
            problems.append(f"{entry['id']}: {reference.name} holds {len(pixels)} bytes")
        digest = hashlib.sha256(pixels).hexdigest()
        if entry["fingerprints"] != [digest]:
            problems.append(f"{entry['id']}: fingerprint differs from {reference.name}")
            entry["fingerprints"] = [digest]
        for representation in entry["representations"]:
            if not (BUNDLE / "cursors" / representation["file"]).is_file():
                problems.append(f"{entry['id']}: missing {representation['file']}")
    return problems


def main():
    check = sys.argv[1:] == ["--check"]
    if sys.argv[1:] and not check:
        sys.exit(__doc__)
    manifest = json.loads(MANIFEST.read_text())
    problems = problems_and_update(manifest)
    if check:
        if problems:
            sys.exit("\n".join(problems))
        return
    MANIFEST.write_text(json.dumps(manifest, indent=2) + "\n")
    for problem in problems:
        print(problem)


if __name__ == "__main__":
    main()
