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
    "Platform/Files/UserDirectories.hpp": ["Platform/Core/Bytes.hpp"],
    "Platform/Keychain/ItemStore.hpp": ["Platform/Files/UserDirectories.hpp"],
    "Platform/Net/DNSSD/ServiceEndpoint.hpp": [],
    "Platform/Net/Socket.hpp": ["Platform/Core/Bytes.hpp", "Platform/Net/DNSSD/ServiceEndpoint.hpp"],
    "Platform/Net/HTTP/Client.hpp": ["Platform/Net/Socket.hpp"],
    "Platform/IPC/Channel.hpp": ["Platform/Net/Socket.hpp", "Platform/Files/UserDirectories.hpp"],
    "VantelyAccessProtocol/Message.hpp": ["Platform/Core/Bytes.hpp"],
    "VantelyAccessClient/Records/Record.hpp": [],
    "VantelyAccessClient/Transport/Stream.hpp": ["VantelyAccessProtocol/Message.hpp",
                                                 "VantelyAccessClient/Records/Record.hpp"],
    "VantelyAccessClient/Traversal/Carrier.hpp": ["VantelyAccessClient/Transport/Stream.hpp"],
    "PortMappingCore/Address.hpp": ["Platform/Net/Socket.hpp"],
    "PortMapping/Intent.hpp": ["PortMappingCore/Address.hpp"],
    "PCPProvider/Client.hpp": ["PortMapping/Intent.hpp"],
    "UPnPProvider/Mapper.hpp": ["PortMapping/Intent.hpp"],
    "PortMappingEngine/Coordinator.hpp": ["PCPProvider/Client.hpp", "UPnPProvider/Mapper.hpp"],
    "VantelyLinkMappingProtocol/Wire.hpp": ["PortMappingEngine/Coordinator.hpp"],
    "VantelyLinkMapping/Service.hpp": ["VantelyLinkMappingProtocol/Wire.hpp"],
    "VantelyLinkCore/Snapshot.hpp": ["Platform/Core/Bytes.hpp"],
    "VantelyLinkPlatform/Connectivity/IdentityStore.hpp": ["VantelyAccessClient/Traversal/Carrier.hpp",
                                                            "VantelyLinkMappingProtocol/Wire.hpp"],
    "VantelyLinkPlatform/Worker/Worker.hpp": ["VantelyLinkPlatform/Connectivity/IdentityStore.hpp",
                                              "VantelyLinkCore/Snapshot.hpp"],
    "VantelyFiles/Store.hpp": ["Platform/Files/UserDirectories.hpp"],
    "VantelyClient/Session.hpp": ["VantelyFiles/Store.hpp"],
    "VantelyUI/Theme.hpp": ["VantelyClient/Session.hpp"],
    "VantelyLinkUI/PairingModel.hpp": ["VantelyUI/Theme.hpp", "VantelyLinkPlatform/Worker/Worker.hpp"],
    "VantelyLinkUI/Qt/PairingSheet.hpp": ["<QWidget>", "VantelyLinkUI/PairingModel.hpp"],
    "VantelyLinkApp/WindowRole.hpp": [],
    "VantelyLinkApp/Qt/WindowRole.cpp": ["<QApplication>", "VantelyLinkApp/WindowRole.hpp",
                                         "VantelyLinkUI/Qt/PairingSheet.hpp"],
    "VantelyLinkApp/main.cpp": ["VantelyLinkApp/WindowRole.hpp", "VantelyAccessClient/Traversal/Carrier.hpp"],
    "tests/support/Helper.hpp": ["VantelyAccessClient/Traversal/Carrier.hpp", "<QSignalSpy>"],
    "tests/Platform/Net/SocketTests.cpp": ["Platform/Net/Socket.hpp", "tests/support/Helper.hpp"],
    "tests/VantelyAccessClient/Traversal/CarrierTests.cpp": ["VantelyAccessClient/Traversal/Carrier.hpp"],
}

# (label, files added to the clean tree, whether the check refuses the result)
CASES = [
    ("the clean tree", {}, False),
    ("Platform on the access client", {"Platform/Net/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("Platform on the protocol", {"Platform/Core/Bad.cpp": ["VantelyAccessProtocol/Message.hpp"]}, True),
    ("protocol on the client", {"VantelyAccessProtocol/Bad.cpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("service on the client", {"AccessService/Bad.cpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("an unknown module",
     {"Elsewhere/Thing.hpp": [], "VantelyAccessClient/Transport/Bad.hpp": ["Elsewhere/Thing.hpp"]}, True),
    ("a module without a row", {"Elsewhere/Thing.cpp": ["Platform/Core/Bytes.hpp"]}, True),
    ("module code on tests", {"Platform/Core/Bad.hpp": ["tests/support/Helper.hpp"]}, True),

    # Port mapping: one chain, PCP and UPnP side by side in it.
    ("port mapping on the client", {"PortMapping/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("port mapping on the app", {"PCPCore/Bad.hpp": ["VantelyLinkApp/main.cpp"]}, True),
    ("port mapping on the protocol", {"UPnPCore/Bad.hpp": ["VantelyAccessProtocol/Message.hpp"]}, True),
    ("a provider on the core values", {"PCPProvider/Good.hpp": ["PortMappingCore/Address.hpp"]}, False),
    ("the core values on the vocabulary", {"PortMappingCore/Bad.hpp": ["PortMapping/Intent.hpp"]}, True),
    ("the vocabulary on the engine", {"PortMapping/Bad.hpp": ["PortMappingEngine/Coordinator.hpp"]}, True),
    ("the UPnP client on the PCP client", {"UPnPProvider/Bad.hpp": ["PCPProvider/Client.hpp"]}, True),
    ("the UPnP core on the PCP core", {"PCPCore/Codec.hpp": [], "UPnPCore/Bad.hpp": ["PCPCore/Codec.hpp"]}, True),
    ("the adapters on the system NAT provider",
     {"SystemNATProvider/Provider.hpp": ["PortMappingEngine/Coordinator.hpp"],
      "PortMappingProviders/Good.hpp": ["SystemNATProvider/Provider.hpp"]}, False),
    ("the system NAT provider on the adapters",
     {"PortMappingProviders/Adapter.hpp": [], "SystemNATProvider/Bad.hpp": ["PortMappingProviders/Adapter.hpp"]}, True),
    ("the wire model on the service", {"VantelyLinkMappingProtocol/Bad.hpp": ["VantelyLinkMapping/Service.hpp"]}, True),
    ("the client on the wire model",
     {"VantelyAccessClient/Routes/Good.hpp": ["VantelyLinkMappingProtocol/Wire.hpp"]}, False),
    ("the client on the mapping service",
     {"VantelyAccessClient/Routes/Bad.hpp": ["VantelyLinkMapping/Service.hpp"]}, True),

    # The application.
    ("the link core on the access client",
     {"VantelyLinkCore/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("the access client on the app", {"VantelyAccessClient/Routes/Bad.hpp": ["VantelyLinkCore/Snapshot.hpp"]}, True),
    ("the viewer model on the components", {"VantelyClient/Bad.hpp": ["VantelyUI/Theme.hpp"]}, True),
    ("the transfer store on the viewer model", {"VantelyFiles/Bad.hpp": ["VantelyClient/Session.hpp"]}, True),
    ("the viewer model on the link platform",
     {"VantelyClient/Bad.hpp": ["VantelyLinkPlatform/Worker/Worker.hpp"]}, True),
    ("the components on the views", {"VantelyUI/Bad.hpp": ["VantelyLinkUI/PairingModel.hpp"]}, True),
    ("the views on the app", {"VantelyLinkUI/Bad.hpp": ["VantelyLinkApp/main.cpp"]}, True),
    ("the app on the QR renderer",
     {"VantelyAccessUI/QRImage.hpp": [], "VantelyLinkApp/Good.cpp": ["VantelyAccessUI/QRImage.hpp"]}, False),
    ("the worker on the connectivity folder",
     {"VantelyLinkPlatform/Worker/Good.hpp": ["VantelyLinkPlatform/Connectivity/IdentityStore.hpp"]}, False),
    ("the connectivity folder on the diagnostics",
     {"VantelyLinkPlatform/Diagnostics/Journal.hpp": [],
      "VantelyLinkPlatform/Connectivity/Bad.hpp": ["VantelyLinkPlatform/Diagnostics/Journal.hpp"]}, True),
    ("native sharing on the worker",
     {"VantelyLinkPlatform/NativeSharing/Bad.hpp": ["VantelyLinkPlatform/Worker/Worker.hpp"]}, True),
    ("a link platform folder without rank",
     {"VantelyLinkPlatform/Misc/Bad.hpp": ["VantelyLinkCore/Snapshot.hpp"]}, True),

    # Qt only in Qt/ folders of the interface modules.
    ("Qt in a model", {"VantelyLinkUI/Bad.hpp": ["<QObject>"]}, True),
    ("Qt in a module without views", {"VantelyLinkPlatform/Worker/Bad.hpp": ["<QtCore/QString>"]}, True),
    ("Qt in a Qt/ folder of a module without views", {"VantelyLinkCore/Qt/Bad.hpp": ["<QString>"]}, True),
    ("Qt in a view", {"VantelyUI/Qt/Good.hpp": ["<QColor>", "VantelyUI/Theme.hpp"]}, False),
    ("a model on a view", {"VantelyLinkUI/Bad.hpp": ["VantelyLinkUI/Qt/PairingSheet.hpp"]}, True),
    ("a model's test with Qt", {"tests/VantelyLinkUI/BadTests.cpp": ["<QTest>"]}, True),
    ("a view's test with Qt",
     {"tests/VantelyLinkUI/Qt/GoodTests.cpp": ["<QTest>", "VantelyLinkUI/Qt/PairingSheet.hpp"]}, False),
    ("a standard header that starts with q", {"VantelyLinkUI/Good.hpp": ["<queue>"]}, False),

    # Ranked sub-folders.
    ("transport on traversal",
     {"VantelyAccessClient/Transport/Bad.cpp": ["VantelyAccessClient/Traversal/Carrier.hpp"]}, True),
    ("a later subsystem on traversal",
     {"VantelyAccessClient/Gateway/Good.hpp": ["VantelyAccessClient/Traversal/Carrier.hpp"]}, False),
    ("the records on transport",
     {"VantelyAccessClient/Records/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("a client folder without rank",
     {"VantelyAccessClient/Misc/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("a file beside the client's sub-folders",
     {"VantelyAccessClient/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]}, True),
    ("the files layer on the keychain", {"Platform/Files/Bad.hpp": ["Platform/Keychain/ItemStore.hpp"]}, True),
    ("the network layer on IPC", {"Platform/Net/Bad.hpp": ["Platform/IPC/Channel.hpp"]}, True),
    ("two Platform layers side by side",
     {"Platform/QR/Bad.hpp": ["Platform/Crypto/Key.hpp"], "Platform/Crypto/Key.hpp": []}, True),
    ("a Platform folder without rank", {"Platform/Misc/Bad.hpp": ["Platform/Core/Bytes.hpp"]}, True),
    ("DNS-SD on the network layer's own files", {"Platform/Net/DNSSD/Bad.hpp": ["Platform/Net/Socket.hpp"]}, True),
    ("the network layer's own files on HTTP", {"Platform/Net/Bad.hpp": ["Platform/Net/HTTP/Client.hpp"]}, True),
    ("QUIC on HTTP", {"Platform/Net/QUIC/Bad.hpp": ["Platform/Net/HTTP/Client.hpp"]}, True),
    ("a test of the network layer on its HTTP sub-folder",
     {"tests/Platform/Net/ClientTests.cpp": ["Platform/Net/HTTP/Client.hpp"]}, False),
    ("a test of the network layer on IPC", {"tests/Platform/Net/BadTests.cpp": ["Platform/IPC/Channel.hpp"]}, True),
    ("a lower layer's test on a higher layer's test helper",
     {"tests/VantelyAccessClient/Traversal/TraversalTesting.hpp": [],
      "tests/Platform/Net/BadTests.cpp": ["tests/VantelyAccessClient/Traversal/TraversalTesting.hpp"]}, True),
    ("an include relative to its own folder", {"tests/Platform/Core/Local.hpp": [],
                                                "tests/Platform/Core/LocalTests.cpp": ["Local.hpp"]}, False),

    # Loops between folders, at any depth (these modules rank no sub-folders).
    ("two folders that include each other",
     {"AccessService/Relay/A.hpp": ["AccessService/Server/B.hpp"],
      "AccessService/Server/B.hpp": ["AccessService/Relay/C.hpp"], "AccessService/Relay/C.hpp": []}, True),
    ("three app folders in a loop",
     {"VantelyLinkApp/A/A.hpp": ["VantelyLinkApp/B/B.hpp"], "VantelyLinkApp/B/B.hpp": ["VantelyLinkApp/C/C.hpp"],
      "VantelyLinkApp/C/C.hpp": ["VantelyLinkApp/A/A.hpp"]}, True),
    ("a folder and its sub-folder in a loop",
     {"AccessService/Relay/Listener.cpp": ["AccessService/Relay/Discovery/Discovery.hpp"],
      "AccessService/Relay/Discovery/Discovery.hpp": ["AccessService/Relay/Endpoint.hpp"],
      "AccessService/Relay/Endpoint.hpp": []}, True),
    ("three folders four levels deep in a loop",
     {"UPnPProvider/A/B/C/One.hpp": ["UPnPProvider/A/B/D/Two.hpp"],
      "UPnPProvider/A/B/D/Two.hpp": ["UPnPProvider/A/B/Three.hpp"],
      "UPnPProvider/A/B/Three.hpp": ["UPnPProvider/A/B/C/Four.hpp"], "UPnPProvider/A/B/C/Four.hpp": []}, True),
    ("folders whose sub-folders include each other",
     {"AccessService/Relay/Frames/A.hpp": ["AccessService/Server/Routes/B.hpp"],
      "AccessService/Server/Codes/C.hpp": ["AccessService/Relay/Grants/D.hpp"],
      "AccessService/Server/Routes/B.hpp": [], "AccessService/Relay/Grants/D.hpp": []}, True),
    ("sub-folders that include one way", {"AccessService/Relay/Frames/A.hpp": ["AccessService/Relay/B.hpp"],
                                         "AccessService/Relay/B.hpp": []}, False),
]

LIBRARIES = """
vantely_library(Platform_Core Platform/Core)
vantely_library(Platform_Files Platform/Files DEPENDS Platform_Core)
vantely_library(Platform_Net Platform/Net DEPENDS Platform_Core Boost::headers)  # DNSSD and HTTP join it
vantely_library(PortMappingCore PortMappingCore DEPENDS Platform_Net)
vantely_library(PortMapping PortMapping
  DEPENDS PortMappingCore)
"""

# A module's Qt/ folder is a library of its own beside the module's plain one.
QT_LIBRARIES = """
vantely_library(VantelyLinkUI VantelyLinkUI DEPENDS VantelyUI)
vantely_library(VantelyUI VantelyUI DEPENDS VantelyClient)
vantely_library(VantelyClient VantelyClient)
vantely_qt_library(VantelyLinkUIQt VantelyLinkUI DEPENDS VantelyLinkUI Qt6::Widgets)
"""

# (label, the libraries of CMakeLists.txt, whether the check refuses the tree)
LINK_CASES = [
    ("each library links what it includes", LIBRARIES, False),
    ("a library links what it does not include",
     LIBRARIES.replace("DEPENDS PortMappingCore)", "DEPENDS PortMappingCore Platform_Files)"), True),
    ("a library includes what it does not link",
     LIBRARIES.replace("DEPENDS Platform_Core Boost::headers", "DEPENDS Boost::headers"), True),
    ("a Qt library links the plain library its files include", QT_LIBRARIES, False),
    ("a Qt library's includes are not the plain library's",
     QT_LIBRARIES.replace("DEPENDS VantelyLinkUI Qt6::Widgets", "DEPENDS Qt6::Widgets"), True),
    ("a plain library does not take its Qt folder's includes",
     QT_LIBRARIES.replace("VantelyLinkUI DEPENDS VantelyUI)", "VantelyLinkUI DEPENDS VantelyUI VantelyLinkUIQt)"),
     True),
]


def write_tree(root, files):
    for path, includes in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w", encoding="utf-8") as file:
            file.write("#pragma once\n#include <vector>\n")
            file.writelines(f"#include {included}\n" if included.startswith("<") else f'#include "{included}"\n'
                            for included in includes)


class IncludeDirectionTest(unittest.TestCase):
    def test_cases(self):
        for label, added, refused in CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                write_tree(root, {**CLEAN, **added})
                problems = include_direction.check(root)
                self.assertEqual(bool(problems), refused, "\n".join(problems))

    def test_links(self):
        for label, libraries, refused in LINK_CASES:
            with self.subTest(label), tempfile.TemporaryDirectory() as root:
                write_tree(root, CLEAN)
                with open(os.path.join(root, "CMakeLists.txt"), "w", encoding="utf-8") as file:
                    file.write(libraries)
                problems = include_direction.check(root)
                self.assertEqual(bool(problems), refused, "\n".join(problems))

    def test_a_loop_names_the_includes_that_close_it(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN,
                              "Platform/Net/Listener.cpp": ["Platform/Net/DNSSD/Discovery.hpp"],
                              "Platform/Net/DNSSD/Discovery.hpp": ["Platform/Net/Endpoint.hpp"],
                              "Platform/Net/Endpoint.hpp": []})
            loops = [problem for problem in include_direction.check(root) if problem.startswith("folders")]
            self.assertEqual(loops, ["folders include each other: Platform/Net, Platform/Net/DNSSD\n"
                                     "    Platform/Net/Listener.cpp -> Platform/Net/DNSSD/Discovery.hpp\n"
                                     "    Platform/Net/DNSSD/Discovery.hpp -> Platform/Net/Endpoint.hpp"])

    def test_layer_tables_are_sound(self):
        for folder, layers in include_direction.LAYERS.items():
            for name, below in layers.items():
                with self.subTest(f"{folder}/{name}"):
                    self.assertLessEqual(below, layers.keys(), "stands on layers the table does not hold")
                    self.assertNotIn(name, include_direction.standing_on(layers, name), "stands on itself")

    def test_build_folders_are_not_read(self):
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN,
                              "build/test/Platform/Core/Bad.hpp": ["VantelyAccessClient/Transport/Stream.hpp"]})
            self.assertEqual(include_direction.check(root), [])


if __name__ == "__main__":
    unittest.main()
