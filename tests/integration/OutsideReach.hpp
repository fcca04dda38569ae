#pragma once

// Whether the outside of the lab's home router reaches a host on its LAN
// through a mapping the router granted.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "PortMappingCore/TransportProtocol.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// What the outside host (stun) of lab `prefix` sends to `target`, the
/// router's external address or ua's own IPv6 one, on `externalPort` reaches
/// `port` of ua.
inline void expectOutsideReaches(const std::string& prefix, TransportProtocol transport, const std::string& target,
                                 std::uint16_t externalPort, std::uint16_t port) {
    TemporaryDirectory directory;
    const bool udp = transport == TransportProtocol::udp;
    const bool ipv6 = target.find(':') != std::string::npos;
    const std::string local = std::to_string(port);
    const std::string family = ipv6 ? "6" : "";
    BackgroundProcess listener(
        NetLab::inside(prefix, "ua",
                       {"timeout", "20", "socat", "-u",
                        udp ? "UDP" + family + "-RECV:" + local
                            : "TCP" + family + "-LISTEN:" + local + ",reuseaddr",
                        "STDOUT"}),
        directory.file("received"));
    // Sent once ua listens: the router forwards one datagram or connection as well as many.
    const bool listening = eventually([&] { return NetLab::listens(prefix, "ua", port, udp); });
    EXPECT_TRUE(listening) << "ua's listener on port " << local;
    const std::string address = ipv6 ? "[" + target + "]" : target;
    const std::string external = address + ":" + std::to_string(externalPort);
    runProcess(NetLab::inside(prefix, "stun", {"socat", "-u", "STDIN", (udp ? "UDP:" : "TCP:") + external}),
               "through the router\n");
    eventually([&] { return !directory.read("received").empty(); });
    if (udp)
        listener.stop();
    else
        listener.finish();
    EXPECT_NE(directory.read("received").find("through the router"), std::string::npos) << external;
}

}  // namespace vantely::testing
