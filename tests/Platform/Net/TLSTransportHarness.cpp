/*
 * Polls the kernel's IPv4 and IPv6 socket tables every 10 ms until one shows a listener on the
 * port, and gives up with false once `patience` has run out. A table that cannot be opened reads
 * as empty, so the other still decides.
 */
#include "tests/Platform/Net/TLSTransportHarness.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>
#include <sstream>
#include <thread>

namespace vantely::net::testing {
namespace {

/// Whether /proc/net/<table> lists a socket in LISTEN state on `port`.
bool listedAsListening(const char* table, std::uint16_t port) {
    std::ifstream in(std::string("/proc/net/") + table);
    std::string line;
    std::getline(in, line);  // the column titles
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        auto colon = local.rfind(':');
        if (colon == std::string::npos || state != "0A") continue;  // 0A: TCP_LISTEN
        // The port is the hexadecimal part after the last colon: 0100007F:1F90 gives 0x1F90, port
        // 8080.
        if (std::stoul(local.substr(colon + 1), nullptr, 16) == port) return true;
    }
    return false;
}

}  // namespace

bool waitUntilListening(std::uint16_t port) {
    auto giveUp = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < giveUp) {
        if (listedAsListening("tcp", port) || listedAsListening("tcp6", port)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

}  // namespace vantely::net::testing
