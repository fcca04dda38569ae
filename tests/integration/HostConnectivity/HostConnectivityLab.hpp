#pragma once

// The lab's upnp segment with a routed host listener in ua: the access
// service in svc and two devices paired through it; the owner's Mac is
// the host peer (`vantely-link host`, enrolled in the group that pairing
// made, beside the mapping service it starts, in folders of its own for
// each test), the claimant's the controllers
// (`vantely-link controller`) in the other namespaces. The router forgets
// every mapping after each test.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/Coding/Codec.hpp"
#include "VantelyAccessProtocol/RendezvousMessages.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "tests/integration/LabPeerProcess.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/RelayScopeLabEnd.hpp"
#include "tests/integration/ServiceLabSuite.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Eventually.hpp"
#include "tests/support/Subprocess.hpp"

namespace vantely::testing {

/// One "routing" line of the host: the status and the candidates as
/// ADDRESS:PORT/FAMILY, in their order.
struct HostRouting {
    std::string status;
    std::vector<std::string> candidates;

    static HostRouting parse(const std::string& text) {
        HostRouting routing;
        std::istringstream words(text);
        words >> routing.status;
        for (std::string candidate; words >> candidate;) routing.candidates.push_back(candidate);
        return routing;
    }
    /// The port of the IPv4 candidate at `address`, when there is one.
    std::optional<std::uint16_t> ipv4PortAt(const std::string& address) const {
        const auto prefix = address + ":";
        for (const auto& candidate : candidates) {
            if (candidate.rfind(prefix, 0) != 0 || !candidate.ends_with("/ipv4")) continue;
            const auto port = candidate.substr(prefix.size(), candidate.size() - prefix.size() - 5);
            if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
                return std::nullopt;
            return static_cast<std::uint16_t>(std::stoul(port));
        }
        return std::nullopt;
    }
};

class HostConnectivityLabSuite : public ServiceLabSuite {
protected:
    static constexpr std::chrono::seconds patience{60};
    /// More than any snapshot line takes.
    static constexpr std::size_t longestSnapshot = 16 * 1024;

    static void SetUpTestSuite() {
        // A peer that died must fail a write, not end the test.
        std::signal(SIGPIPE, SIG_IGN);
        build({"internet", "upnp"});
    }
    /// The service runs and the two devices are paired through it.
    void SetUp() override {
        ServiceLabSuite::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        inNamespace("host1", [&] {
            awaitService();
            directory_.write("group.json", coding::canonicalJSON(pairing_.pair()));
        });
        hostEnd_ = writeEnd("host.json", pairing_.owner, pairing_.claimant);
        controllerEnd_ = writeEnd("controller.json", pairing_.claimant, pairing_.owner);
    }
    void TearDown() override {
        ServiceLabSuite::TearDown();
        if (!unavailable_) NetLab::upnp(prefix_, {"restart", "igd2", "--reboot"});
    }

    /// The worker's host peer in ua.
    std::unique_ptr<LabPeerProcess> startHost() {
        std::vector<std::string> command{"env"};
        const auto environment = home_.environment();
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {VANTELY_HOST_CONNECTIVITY_PEER, "host", "end=" + hostEnd_,
                                       "group=" + directory_.file("group.json"), "journal=" + journalFolder()});
        return std::make_unique<LabPeerProcess>(prefix_, "ua", command);
    }
    /// The application's temporary host route in ua; it writes its share's invitation to shareFile().
    std::unique_ptr<LabPeerProcess> startShare() {
        std::vector<std::string> command{"env"};
        const auto environment = home_.environment();
        command.insert(command.end(), environment.begin(), environment.end());
        command.insert(command.end(), {VANTELY_HOST_CONNECTIVITY_PEER, "share", "invitation=" + shareFile()});
        return std::make_unique<LabPeerProcess>(prefix_, "ua", command);
    }
    std::string shareFile() const { return directory_.file("invitation.json"); }
    /// The signed invitation shareFile() holds.
    SignedPairing<TemporaryInvitation> shareInvitation() const {
        return coding::decodeJSON<SignedPairing<TemporaryInvitation>>(directory_.read("invitation.json"),
                                                                      TemporarySharingCommand::maximumMessageBytes);
    }
    /// Publishes the share whose signed invitation shareFile() holds.
    void publishShare() {
        auto invitation = shareInvitation();
        inNamespace("host1", [&] {
            TemporarySharingCommand publish{TemporarySharingCommand::Publish{invitation}};
            auto reply = postServiceCommand<TemporarySharingReply>(client_, "/v1/sharing", publish,
                                                                   TemporarySharingReply::maximumMessageBytes);
            expectCase<TemporarySharingReply::Ok>(reply.value);
        });
    }
    /// A controller in namespace `role` connecting to `endpoint` (ADDRESS:PORT).
    std::unique_ptr<LabPeerProcess> startController(const std::string& role, const std::string& endpoint) {
        return std::make_unique<LabPeerProcess>(
            prefix_, role,
            std::vector<std::string>{VANTELY_HOST_CONNECTIVITY_PEER, "controller", "endpoint=" + endpoint,
                                     "end=" + controllerEnd_, "journal=" + journalFolder()});
    }
    /// The diagnostics journals of the host (worker role) and the controllers (app role).
    std::string journalFolder() const { return directory_.file("logs"); }
    /// The texts of the key and link files the devices were given: what no journal may hold.
    std::vector<std::string> secretFiles() const {
        return {directory_.read("host.json"), directory_.read("controller.json"), directory_.read("group.json")};
    }

    /// A device of no group and without the share's proof, in namespace
    /// `role`, opening `routes` relay routes at once to the share's host on
    /// the share's route.
    std::unique_ptr<LabPeerProcess> startStranger(const std::string& role, std::size_t routes) {
        const auto invitation = shareInvitation().payload;
        const auto stranger = TestDevice::make("Stranger iPad", PairingDevice::Kind::iPad);
        RelayScopeLabEnd end{AccessRoute{AccessRoute::Temporary{invitation.id, invitation.host.id}}, stranger.device,
                             stranger.key.rawRepresentation(), invitation.host};
        directory_.write("stranger.json", coding::canonicalJSON(end));
        return std::make_unique<LabPeerProcess>(
            prefix_, role,
            std::vector<std::string>{VANTELY_HOST_CONNECTIVITY_PEER, "stranger",
                                     "end=" + directory_.file("stranger.json"), "routes=" + std::to_string(routes)});
    }

    /// The ports the service offers controllers for the host's direct
    /// routes: those of its published candidates and of its observed sources.
    std::vector<std::uint16_t> publishedPorts() {
        std::vector<std::uint16_t> ports;
        inNamespace("host1", [&] {
            auto request = pairing_.claimant.sign(
                serviceRendezvousRequest(pairing_.route(), pairing_.claimant.device, RendezvousRequest::Resolve{}));
            auto result = serviceRendezvous(client_, request);
            const auto* direct = std::get_if<RendezvousResponse::Direct>(&result);
            if (!direct) return;
            const auto& offer = direct->value;
            if (const auto* heartbeat =
                    std::get_if<RendezvousRequest::Heartbeat>(&offer.presence.request.payload.operation))
                for (const auto& candidate : heartbeat->candidates) ports.push_back(candidate.port);
            for (const auto& observation : offer.sourceObservations.value_or(std::vector<DirectSourceObservation>{}))
                if (const auto* observed =
                        std::get_if<RendezvousRequest::ObserveSource>(&observation.request.payload.operation))
                    ports.insert(ports.end(), observed->ports.begin(), observed->ports.end());
        });
        return ports;
    }

    /// The port the host printed once ready; 0 when it never did.
    static std::uint16_t readyPort(LabPeerProcess& host) {
        const auto ready = host.await("ready", patience);
        if (!ready || ready->empty() || ready->size() > 5 ||
            ready->find_first_not_of("0123456789") != std::string::npos)
            return 0;
        return static_cast<std::uint16_t>(std::stoul(*ready));
    }
    static std::vector<HostRouting> routings(const LabPeerProcess& host) {
        std::vector<HostRouting> parsed;
        for (const auto& line : host.all("routing")) parsed.push_back(HostRouting::parse(line));
        return parsed;
    }
    /// The statuses the host's routing went through, repeats dropped.
    static std::vector<std::string> statuses(const LabPeerProcess& host) {
        std::vector<std::string> names;
        for (const auto& routing : routings(host))
            if (names.empty() || names.back() != routing.status) names.push_back(routing.status);
        return names;
    }
    /// Waits for a routing update after the first `after` that `accepts` takes; the first such.
    static std::optional<HostRouting> awaitRouting(LabPeerProcess& host,
                                                   const std::function<bool(const HostRouting&)>& accepts,
                                                   std::size_t after = 0) {
        std::optional<HostRouting> found;
        eventually(
            [&] {
                const auto all = routings(host);
                for (std::size_t index = after; index < all.size(); ++index)
                    if (accepts(all[index])) return (found = all[index]).has_value();
                return !host.running();
            },
            patience);
        return found;
    }
    static std::vector<LinkConnectivitySnapshot> snapshots(const LabPeerProcess& host) {
        std::vector<LinkConnectivitySnapshot> decoded;
        for (const auto& line : host.all("snapshot"))
            decoded.push_back(coding::decodeJSON<LinkConnectivitySnapshot>(line, longestSnapshot).validated());
        return decoded;
    }
    /// Waits for a snapshot that `accepts` takes; the first such.
    static std::optional<LinkConnectivitySnapshot> awaitSnapshot(
        LabPeerProcess& host, const std::function<bool(const LinkConnectivitySnapshot&)>& accepts) {
        std::optional<LinkConnectivitySnapshot> found;
        eventually(
            [&] {
                for (const auto& snapshot : snapshots(host))
                    if (accepts(snapshot)) return (found = snapshot).has_value();
                return !host.running();
            },
            patience);
        return found;
    }

    /// The TCP connections established in ua to its `port`, as the kernel lists them.
    static std::string establishedInUA(std::uint16_t port) {
        return runProcess(
                   NetLab::inside(prefix_, "ua",
                                  {"ss", "-Htn", "state", "established", "( dport = :" + std::to_string(port) + " )"}))
            .output;
    }
    /// Whether something in ua listens on TCP `port`.
    static bool listensInUA(std::uint16_t port) { return NetLab::listens(prefix_, "ua", port); }

    /// What `upnpc -l` on ua lists of the router's mappings.
    static std::string routerListing() {
        return runProcess(NetLab::inside(prefix_, "ua", {"timeout", "20", "upnpc", "-l"})).output;
    }
    /// Whether the router lists a mapping to ua's `port`.
    static bool routerMaps(std::uint16_t port) {
        return routerListing().find("->" + NetLab::upnpAddressOfA + ":" + std::to_string(port)) != std::string::npos;
    }

    MappingServiceHome home_;
    ServicePairing pairing_{client_};
    std::string hostEnd_;
    std::string controllerEnd_;

private:
    /// The file of one end: `device` on the paired route, `peer` at the other end.
    std::string writeEnd(const std::string& name, const TestDevice& device, const TestDevice& peer) {
        RelayScopeLabEnd end{pairing_.route(), device.device, device.key.rawRepresentation(), peer.device};
        directory_.write(name, coding::canonicalJSON(end));
        return directory_.file(name);
    }
};

}  // namespace vantely::testing
