#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "AccessService/Server/ServerConfiguration.hpp"

// The service's command line: where it listens and with which certificate,
// where it keeps its state, and the lifetimes its handlers grant. A
// lifetime past what the clients accept is an error, never clamped.

namespace vantely::service {

/// The clients check each end against their own whole-second wall clock,
/// read after the answer came: the defaults stay a margin below what they
/// accept, so a client whose clock trails the service's still takes them.
struct ServiceLifetimes {
    /// A host's lease on its control route (the clients accept a day).
    std::chrono::seconds lease{86340};
    /// A relay allocation's tickets (the clients accept 60 s).
    std::chrono::seconds allocation{55};
    /// How long a published presence stays valid (the clients accept 90 s).
    std::chrono::seconds presence{85};
    /// How long a relay session waits for a lost side to come back.
    std::chrono::seconds relayReattach{30};
};

/// The machine's hardware threads within the option's 1 to 64, 1 when unknown.
unsigned defaultLoopThreads();

struct ServiceOptions {
    ServerConfiguration server;
    /// The SQLite file holding groups, invitations, claims and shares.
    std::string statePath = "vantely-access-service.sqlite3";
    ServiceLifetimes lifetimes;
    /// Threads running the event loop: by default one per core, since one
    /// thread saturates with a few dozen busy relay sessions. One keeps a
    /// relayed chunk on one thread from socket to socket, for the shortest
    /// round trip through the relay.
    unsigned loopThreads = defaultLoopThreads();
    /// Whether relay allocations offer carrier version 1, so a lost relay
    /// socket can be replaced; off, the service acts as one that predates it.
    bool relayCarrierVersion = true;
    /// How long each policy refresh's answer is held back, so clients can be
    /// tested against a slow service; 0 to 60 s, 0 (none) by default.
    std::chrono::seconds policyRefreshDelay{0};
    /// Where the SHA-256 of each pairing request body is appended, so tests
    /// can tell what a client sent (RequestDigestLog); none by default.
    std::optional<std::string> pairingRequestDigests;
};

/// A flag the service does not know, a missing or malformed value, or a
/// value past its limit; the message names the flag.
class ServiceOptionsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// The options the arguments (without the program name) give, or nothing
/// when they ask for help. Throws ServiceOptionsError.
std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments);

/// The text `--help` prints.
std::string serviceOptionsUsage();

}  // namespace vantely::service
