#!/usr/bin/env python3
"""The include-direction check against small trees: each case is a tree of
files with their includes, and whether the check must refuse it."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import include_direction  # noqa: E402

CLEAN = {
    "Platform/Core/Bytes.hpp": [],
    "Platform/Net/Socket.hpp": ["Platform/Core/Bytes.hpp"],
    "VantelyAccessProtocol/Message.hpp": ["Platform/Core/Bytes.hpp"],
    "VantelyAccessClient/Transport/Stream.hpp": ["VantelyAccessProtocol/Message.hpp"],
    "VantelyAccessClient/Traversal/Carrier.hpp": ["VantelyAccessClient/Transport/Stream.hpp"],
    "PortMappingCore/Address.hpp": ["Platform/Net/Socket.hpp"],
    "PortMapping/Engine.hpp": ["PortMappingCore/Address.hpp"],
    "VantelyLinkApp/main.cpp": ["VantelyAccessClient/Traversal/Carrier.hpp", "PortMapping/Engine.hpp"],
    "tests/support/Helper.hpp": ["VantelyAccessClient/Traversal/Carrier.hpp"],
    "tests/Platform/Net/SocketTests.cpp": ["Platform/Net/Socket.hpp", "tests/support/Helper.hpp"],
    "tests/VantelyAccessClient/Traversal/CarrierTests.cpp": ["VantelyAccessClient/Traversal/Carrier.hpp"],
}

# (label, files added to the clean tree, whether the check refuses the result)
CASES = [
    ("the clean tree", {}, False),
    ("Platform on the access client", {"Platform/Net/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("Platform on the protocol", {"Platform/Core/Bad.cpp": ["VantelyAccessProtocol/Message.hpp"]}, True),
    ("protocol on the client", {"VantelyAccessProtocol/Bad.cpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("port mapping on the client", {"PortMapping/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("port mapping on the app", {"PCPCore/Bad.hpp": ["VantelyLinkApp/main.cpp"]}, True),
    ("port mapping on the protocol", {"UPnPCore/Bad.hpp": ["VantelyAccessProtocol/Message.hpp"]}, True),
    ("port mapping on port mapping", {"PCPProvider/Good.hpp": ["PortMappingCore/Address.hpp"]}, False),
    ("transport on traversal", {"VantelyAccessClient/Transport/Bad.cpp": ["VantelyAccessClient/Traversal/Carrier.hpp"]}, True),
    ("a later subsystem on traversal", {"VantelyAccessClient/Gateway/Good.hpp": ["VantelyAccessClient/Traversal/Carrier.hpp"]}, False),
    ("a client folder without rank", {"VantelyAccessClient/Misc/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("an unknown module", {"Elsewhere/Thing.hpp": [], "VantelyAccessClient/Transport/Bad.hpp": ["Elsewhere/Thing.hpp"]}, True),
    ("module code on tests", {"Platform/Core/Bad.hpp": ["tests/support/Helper.hpp"]}, True),
    ("a lower layer's test on a higher layer's test helper",
     {"tests/VantelyAccessClient/Traversal/TraversalTesting.hpp": [],
      "tests/Platform/Net/BadTests.cpp": ["tests/VantelyAccessClient/Traversal/TraversalTesting.hpp"]}, True),
    ("two Platform folders that include each other", {"Platform/Core/Bad.hpp": ["Platform/Net/Socket.hpp"]}, True),
    ("three app folders in a loop",
     {"VantelyUI/A.hpp": ["VantelyClient/B.hpp"], "VantelyClient/B.hpp": ["VantelyFiles/C.hpp"],
      "VantelyFiles/C.hpp": ["VantelyUI/A.hpp"]}, True),
    ("an include relative to its own folder", {"tests/Platform/Core/Local.hpp": [],
                                                "tests/Platform/Core/LocalTests.cpp": ["Local.hpp"]}, False),
]


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write("#pragma once\n#include <vector>\n")
            file.writelines(f'#include "{included}"\n' for included in includes)


class IncludeDirectionTest(unittest.TestCase):
    def test_cases(self):
        for label, added, refused in CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN, **added})
                problems = include_direction.check(root)
                self.assertEqual(bool(problems), refused, "\n".join(problems))

    def test_build_folders_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, "build/test/Platform/Core/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]})
            self.assertEqual(include_direction.check(root), [])


if __name__ == "__main__":
    unittest.main()
