#pragma once

// The namespace lab of tests/netlab/netlab.sh for a test suite: built once
// before the suite, removed after it, skipped with a reason where the
// machine does not allow network namespaces.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Runtime/BackgroundExecutors.hpp"
#include "tests/support/NetworkNamespace.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

class NetLab {
public:
    /// The IPv4 addresses netlab.sh gives the hosts of the lan segment.
    static inline const std::string lanAddressOfA = "10.50.0.1";
    static inline const std::string lanAddressOfB = "10.50.0.2";
    static inline const std::string lanAddressOfC = "10.51.0.2";
    /// The service's namespace ("svc") on the public segment and the name
    /// every lab namespace resolves to it.
    static inline const std::string serviceAddress = "198.20.0.20";
    static inline const std::string serviceHostName = "access.vantely.app";

    /// The direct segment's host and the ports its firewall treats apart: the
    /// listener's port is live on directHostAddress only, droppedPort is
    /// dropped silently, refusedPort answered with a reset.
    static inline const std::string directHostAddress = "198.20.0.30";
    static inline const std::string droppedDirectHostAddress = "198.20.0.31";
    static constexpr std::uint16_t directListenerPort = 50000;
    static constexpr std::uint16_t droppedPort = 50001;
    static constexpr std::uint16_t refusedPort = 50002;
    /// The prefix the direct segment's NAT64 translates.
    static inline const std::string nat64Prefix = "64:ff9b::/96";

    /// The addresses the hosts behind NATs show on the public segment: nat1
    /// (host1) and nat3 (host3) keep a socket's port, nat2 (host2) picks a
    /// random port for each destination.
    static inline const std::string nat1PublicAddress = "198.20.0.2";
    static inline const std::string nat2PublicAddress = "198.20.0.3";
    static inline const std::string nat3PublicAddress = "198.20.0.5";
    /// The STUN names every lab namespace resolves: the built-in host on its
    /// port, nine addresses (198.20.0.10 to .18), and the public one on its
    /// port, two of them (198.20.0.10 and .11).
    static inline const std::string stunHostName = "stun.vantely.app";
    static constexpr std::uint16_t stunPort = 3478;
    static constexpr std::size_t stunHostAddressCount = 9;
    static inline const std::string publicSTUNHostName = "stun.vantely.net";
    static constexpr std::uint16_t publicSTUNPort = 19302;
    static constexpr std::size_t publicSTUNHostAddressCount = 2;

    /// The upnp segment's router (gw) on its LAN and its WAN, its UPnP HTTP
    /// port, and the LAN's hosts: ua and ub on the link, uc behind the inner
    /// NAT at innerNATAddress. The LAN's IPv6 router is fe80::1.
    static inline const std::string upnpRouterAddress = "192.168.77.1";
    static inline const std::string upnpRouterWANAddress = "192.0.1.2";
    static inline const std::string upnpReservedWANAddress = "203.0.113.2";
    static constexpr std::uint16_t upnpHTTPPort = 2189;
    static inline const std::string upnpAddressOfA = "192.168.77.20";
    static inline const std::string upnpIPv6AddressOfA = "2a0e:7700:77::20";
    static inline const std::string upnpAddressOfB = "192.168.77.21";
    static inline const std::string innerNATAddress = "192.168.77.30";
    static inline const std::string upnpAddressOfC = "10.77.0.2";
    /// The outside host (the stun namespace) on the router's WAN links.
    static inline const std::string upnpOutsideAddress = "192.0.1.10";
    static inline const std::string upnpOutsideIPv6Address = "2a0e:7700:1::10";

    /// Builds the lab's segments ("internet", "direct", "upnp", "lan"), or returns why they
    /// cannot be built here.
    static std::optional<std::string> up(const std::string& prefix,
                                         const std::vector<std::string>& segments = {"internet"}) {
        if (geteuid() != 0) return "network namespaces need root";
        for (const auto& segment : segments)
            for (const char* tool : toolsOf(segment))
                if (runProcess({"sh", "-c", std::string("command -v ") + tool}).exitCode != 0)
                    return std::string(tool) + " is not installed (scripts/ensure-packages.sh installs it)";
        std::vector<std::string> argv{"bash", script(), "up", prefix};
        argv.insert(argv.end(), segments.begin(), segments.end());
        if (runProcess(argv).exitCode != 0) return "the lab could not be built (see the script's messages)";
        return std::nullopt;
    }
    static void down(const std::string& prefix) { runProcess({"bash", script(), "down", prefix}); }

    /// Controls the upnp segment's router daemon: `action` "start", "stop" or
    /// "restart", then a mode ("igd2", "igd1", "reserved-wan") and/or
    /// "--reboot"; false when the script failed.
    static bool upnp(const std::string& prefix, const std::vector<std::string>& arguments) {
        std::vector<std::string> argv{"bash", script(), "upnp", prefix};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return runProcess(argv).exitCode == 0;
    }

    /// The upnp segment's router daemon's lease file as it is now, its first
    /// MiB (empty when there is none).
    static std::string upnpLeases(const std::string& prefix) {
        std::ifstream file(daemonStateFile(prefix, "miniupnpd.leases"), std::ios::binary);
        std::string leases(std::size_t{1} << 20, '\0');
        file.read(leases.data(), static_cast<std::streamsize>(leases.size()));
        leases.resize(static_cast<std::size_t>(file.gcount()));
        return leases;
    }

    /// The command line that runs `command` inside namespace `role` (on a
    /// lan namespace, with its system bus).
    static std::vector<std::string> inside(const std::string& prefix, const std::string& role,
                                           const std::vector<std::string>& command) {
        std::vector<std::string> argv{"bash", script(), "exec", prefix, role};
        argv.insert(argv.end(), command.begin(), command.end());
        return argv;
    }

    /// Whether something inside namespace `role` listens on `port` (TCP, or UDP
    /// when `udp`), as the kernel lists its sockets.
    static bool listens(const std::string& prefix, const std::string& role, std::uint16_t port, bool udp = false) {
        const std::string filter = "( sport = :" + std::to_string(port) + " )";
        return !runProcess(inside(prefix, role, {"ss", udp ? "-Hlun" : "-Hltn", filter})).output.empty();
    }

    /// Starts `command` in the background inside namespace `role` as daemon
    /// `name`; false when it could not be started. `down` stops it too.
    static bool startDaemon(const std::string& prefix, const std::string& role, const std::string& name,
                            const std::vector<std::string>& command) {
        std::vector<std::string> argv{"bash", script(), "daemon", prefix, role, name};
        argv.insert(argv.end(), command.begin(), command.end());
        return runProcess(argv).exitCode == 0;
    }
    /// Stops daemon `name` (SIGTERM, then SIGKILL after 5 s).
    static void stopDaemon(const std::string& prefix, const std::string& name) {
        runProcess({"bash", script(), "stop", prefix, name});
    }
    /// Ends daemon `name` with SIGKILL, as a crash does (nothing of it runs
    /// to an orderly end), and waits up to 5 s until it is gone; whether it
    /// was running and went. Its name is free again for startDaemon.
    static bool crashDaemon(const std::string& prefix, const std::string& name) {
        std::ifstream pidFile(daemonStateFile(prefix, name + ".pid"));
        pid_t pid = 0;
        if (!(pidFile >> pid) || pid <= 0) return false;
        // A process descriptor names this process and no later one with its number; it turns readable when
        // the process has ended, a zombie not yet reaped included. Called as system calls: Debian 12's
        // <sys/pidfd.h> declares the wrappers without C linkage.
        const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
        if (process < 0) return false;
        pollfd ended{process, POLLIN, 0};
        const bool gone =
            ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0) == 0 && ::poll(&ended, 1, 5000) == 1;
        ::close(process);
        stopDaemon(prefix, name);
        return gone;
    }
    /// The file daemon `name` writes its output to (the script's state folder of the lab).
    static std::string daemonLogFile(const std::string& prefix, const std::string& name) {
        return daemonStateFile(prefix, name + ".log");
    }

    /// Stops or starts (and waits for) the avahi-daemon of lan namespace
    /// `role`; false when the script failed.
    static bool avahi(const std::string& prefix, const std::string& role, const std::string& action) {
        return runProcess({"bash", script(), "avahi", prefix, role, action}).exitCode == 0;
    }

    /// The system bus address of lan namespace `role`.
    static std::string busAddress(const std::string& prefix, const std::string& role) {
        auto address = runProcess({"bash", script(), "bus", prefix, role}).output;
        while (!address.empty() && address.back() == '\n') address.pop_back();
        return address;
    }

    /// Runs `body` on a thread inside the lab's namespace `role`, so every
    /// socket, interface read and name lookup it makes (and those of the
    /// threads and processes it starts) belongs to that namespace.
    template <class Body>
    static void inNamespace(const std::string& prefix, const std::string& role, Body body) {
        std::exception_ptr failure;
        std::thread inside([&] {
            try {
                enterNetworkNamespace(prefix + "-" + role);
                body();
            } catch (...) {
                failure = std::current_exception();
            }
        });
        inside.join();
        if (failure) std::rethrow_exception(failure);
    }

private:
    /// A file of the script's state folder of lab `prefix`.
    static std::string daemonStateFile(const std::string& prefix, const std::string& file) {
        const char* temporary = std::getenv("TMPDIR");
        std::string shared = temporary && *temporary ? temporary : "/tmp";
        return shared + "/vantely-netlab/" + prefix + "/" + file;
    }

    static std::string script() { return sourceDirectory() + "/tests/netlab/netlab.sh"; }
    static std::vector<const char*> toolsOf(const std::string& segment) {
        if (segment == "lan")
            return {"ip", "dbus-daemon", "dbus-send", "avahi-daemon", "avahi-browse", "avahi-publish"};
        if (segment == "direct") return {"ip", "nft", "tayga", "python3"};
        if (segment == "upnp")
            return {"ip", "nft", "ss", "miniupnpd", "upnpc", "natpmpc", "dbus-daemon", "dbus-send", "avahi-daemon"};
        return {"ip", "nft", "turnserver"};
    }
};

/// An nftables table of rules inside lab namespace `role`, as a router's
/// configuration; deleted when destroyed. `chains` is the table's body.
class LabNftTable {
public:
    LabNftTable(std::string prefix, std::string role, std::string table, const std::string& chains)
        : prefix_(std::move(prefix)), role_(std::move(role)), table_(std::move(table)) {
        auto rules = "table ip " + table_ + " {\n" + chains + "}\n";
        added_ = runProcess(NetLab::inside(prefix_, role_, {"nft", "-f", "-"}), rules).exitCode == 0;
    }
    ~LabNftTable() {
        if (added_) runProcess(NetLab::inside(prefix_, role_, {"nft", "delete", "table", "ip", table_}));
    }
    LabNftTable(const LabNftTable&) = delete;
    LabNftTable& operator=(const LabNftTable&) = delete;

    bool added() const { return added_; }

private:
    std::string prefix_;
    std::string role_;
    std::string table_;
    bool added_ = false;
};

/// A suite that shares one lab; each test starts with `SKIP_WITHOUT_LAB()`.
/// The internet segment unless a suite's own SetUpTestSuite builds others.
class NetLabSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() { build({"internet"}); }
    static void build(const std::vector<std::string>& segments) {
        // A thread starts in its creator's namespace: the process-wide pools
        // start here, outside every lab, or the first test to use them inside
        // one would leave a later test of the process opening its sockets there.
        traversalExecutor();
        blockingWorkExecutor();
        prefix_ = "vlab-" + std::to_string(getpid());
        segments_ = segments;
        used_ = false;
        unavailable_ = NetLab::up(prefix_, segments);
    }
    /// Builds the lab afresh when an earlier test of the process used it: its
    /// NATs keep for minutes the mappings a test's traffic made, which would
    /// let a later test's path come without the traversal it is about.
    static void freshLab() {
        if (used_ && !unavailable_) {
            NetLab::down(prefix_);
            build(segments_);
        }
        used_ = true;
    }
    static void TearDownTestSuite() {
        if (!unavailable_) NetLab::down(prefix_);
    }
    template <class Body>
    static void inNamespace(const std::string& role, Body body) {
        NetLab::inNamespace(prefix_, role, std::move(body));
    }

    static inline std::string prefix_;
    static inline std::optional<std::string> unavailable_;
    static inline std::vector<std::string> segments_;
    static inline bool used_ = false;
};

#define SKIP_WITHOUT_LAB() \
    if (unavailable_) GTEST_SKIP() << "network namespace lab unavailable: " << *unavailable_

}  // namespace vantely::testing
