/*
 * Turns the command line into a ServiceOptions, or into an exception whose message can be shown to
 * the user as it stands. parseServiceOptions walks the arguments once: switches are handled in the
 * loop itself, and a flag with a value is looked up in a table of setters, which write into the
 * options through the number, seconds and address parsers above it. Rules that span several flags
 * wait until the loop is over, so the order of the flags doesn't matter. Addresses are only split
 * here, not resolved or opened.
 */
#include "AccessService/Server/ServiceOptions.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <map>
#include <string_view>
#include <thread>

namespace vantely::service {

namespace {

// Bounds both the default and --threads, so the two can't disagree; the usage text repeats the
// number by hand.
constexpr std::uint64_t maximumLoopThreads = 64;

/// `whyBounded` follows the range in the message of a value outside it.
std::uint64_t optionNumber(std::string_view flag, std::string_view text, std::uint64_t lowest, std::uint64_t highest,
                           std::string_view whyBounded = "") {
    std::uint64_t value = 0;
    // For an unsigned target from_chars takes no sign and skips no spaces, so "-1", "+1" and " 1"
    // all fail here rather than wrap or pass.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "60s" parses as 60 but stops at the "s". A number too
    // large for 64 bits also sets `error`, so it is reported as not being a whole number instead
    // of as out of range.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        throw ServiceOptionsError(std::string(flag) + " takes a whole number, not \"" + std::string(text) + "\"");
    }
    if (value < lowest || value > highest) {
        throw ServiceOptionsError(std::string(flag) + " must be from " + std::to_string(lowest) + " to " +
                                  std::to_string(highest) + std::string(whyBounded) + ", not " + std::string(text));
    }
    return value;
}

// The lower bound is 1 for each lifetime. A delay that may be 0 has to call optionNumber directly,
// as --policy-refresh-delay does.
std::chrono::seconds optionSeconds(std::string_view flag, std::string_view text, std::uint64_t highest) {
    return std::chrono::seconds(optionNumber(flag, text, 1, highest, " (the clients refuse more)"));
}

/// "ADDRESS:PORT", an IPv6 address in brackets.
ListenAddress optionListenAddress(std::string_view text) {
    // The last colon separates the port, since an IPv6 address has colons of its own: "[::1]:443"
    // splits into "[::1]" and "443". Refusing a colon at position 0 also ensures that `address`
    // isn't empty when front() reads it below.
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) {
        throw ServiceOptionsError("--listen takes ADDRESS:PORT, not \"" + std::string(text) + "\"");
    }
    std::string_view address = text.substr(0, colon);
    if (address.front() == '[') {
        // Fewer than three characters means nothing between the brackets. "[::1]" without a port
        // ends up here too: its last colon is inside the brackets, which leaves "[:" as the
        // address.
        if (address.size() < 3 || address.back() != ']') {
            throw ServiceOptionsError("--listen takes [IPv6]:PORT, not \"" + std::string(text) + "\"");
        }
        address = address.substr(1, address.size() - 2);
    }
    // The range check comes before the narrowing cast takes effect, so 65536 is an error and
    // doesn't become port 0. An empty port fails as not a number.
    auto port = static_cast<std::uint16_t>(optionNumber("--listen's port", text.substr(colon + 1), 0, 65535));
    return ListenAddress{std::string(address), port};
}

}  // namespace

unsigned defaultLoopThreads() {
    // hardware_concurrency() may return 0 when it can't tell, which the clamp raises to 1; 128
    // hardware threads come down to 64.
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<unsigned>(std::clamp<std::uint64_t>(cores, 1, maximumLoopThreads));
}

std::optional<ServiceOptions> parseServiceOptions(const std::vector<std::string>& arguments) {
    ServiceOptions options;
    // Held apart from `options` until the loop ends, because the two files are only valid as a
    // pair and may come in either order.
    std::optional<std::string> certificate;
    std::optional<std::string> privateKey;
    bool plain = false;

    using Setter = std::function<void(std::string_view value)>;
    // The setters capture this function's locals by reference, so the table must not outlive the
    // call. A repeated flag overwrites its earlier value, except --listen, which adds an address
    // each time.
    const std::map<std::string_view, Setter> valued{
        {"--listen", [&](std::string_view v) { options.server.listen.push_back(optionListenAddress(v)); }},
        {"--certificate", [&](std::string_view v) { certificate = std::string(v); }},
        {"--private-key", [&](std::string_view v) { privateKey = std::string(v); }},
        {"--state", [&](std::string_view v) { options.statePath = std::string(v); }},
        {"--max-connections-per-address",
         [&](std::string_view v) {
             options.server.limits.connectionsPerAddress = optionNumber("--max-connections-per-address", v, 1, 65536);
         }},
        {"--threads",
         [&](std::string_view v) {
             options.loopThreads = static_cast<unsigned>(optionNumber("--threads", v, 1, maximumLoopThreads));
         }},
        {"--lease-seconds", [&](std::string_view v) { options.lifetimes.lease = optionSeconds("--lease-seconds", v, 86400); }},
        {"--allocation-seconds",
         [&](std::string_view v) { options.lifetimes.allocation = optionSeconds("--allocation-seconds", v, 60); }},
        {"--presence-seconds",
         [&](std::string_view v) { options.lifetimes.presence = optionSeconds("--presence-seconds", v, 90); }},
        {"--relay-reattach-seconds",
         [&](std::string_view v) { options.lifetimes.relayReattach = optionSeconds("--relay-reattach-seconds", v, 30); }},
        {"--policy-refresh-delay",
         [&](std::string_view v) {
             options.policyRefreshDelay = std::chrono::seconds(optionNumber("--policy-refresh-delay", v, 0, 60));
         }},
        {"--pairing-request-digests", [&](std::string_view v) { options.pairingRequestDigests = std::string(v); }},
    };

    for (std::size_t i = 0; i < arguments.size(); ++i) {
        std::string_view argument = arguments[i];
        // Help wins over whatever follows it and over the required options checked at the end, but
        // a faulty argument before it has already thrown.
        if (argument == "--help" || argument == "-h") return std::nullopt;
        if (argument == "--plain") {
            plain = true;
            continue;
        }
        if (argument == "--without-carrier-version") {
            options.relayCarrierVersion = false;
            continue;
        }
        std::string_view flag = argument;
        std::optional<std::string_view> value;
        // Only the first "=" splits, so "--state=a=b" gives the value "a=b". "--state=" gives an
        // empty value, which counts as given and doesn't take the next argument.
        if (auto equals = argument.find('='); argument.starts_with("--") && equals != std::string_view::npos) {
            flag = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        auto setter = valued.find(flag);
        if (setter == valued.end()) throw ServiceOptionsError("unknown option " + std::string(flag) + " (see --help)");
        if (!value) {
            if (i + 1 == arguments.size()) throw ServiceOptionsError(std::string(flag) + " needs a value");
            // The next argument is taken whatever it looks like: "--state --plain" sets the path
            // to "--plain" and leaves plain mode off. The increment keeps the loop from reading
            // the value again as a flag.
            value = arguments[++i];
        }
        setter->second(*value);
    }

    if (options.server.listen.empty()) throw ServiceOptionsError("give at least one --listen ADDRESS:PORT");
    // Either file alone is enough to conflict with --plain, so a command line that names a
    // certificate can't end up serving without TLS.
    if (plain && (certificate || privateKey)) {
        throw ServiceOptionsError("--plain takes no --certificate or --private-key");
    }
    if (!plain) {
        if (!certificate || !privateKey) {
            throw ServiceOptionsError("give --certificate and --private-key, or --plain on loopback addresses");
        }
        // Leaving `certificate` unset is how plain mode reaches the server, which then accepts
        // loopback addresses only.
        options.server.certificate = ServerCertificateFiles{*certificate, *privateKey};
    }
    return options;
}

// The ranges and defaults in this text are written by hand; a change to a setter's bounds or to a
// default in ServiceOptions has to be made here as well.
std::string serviceOptionsUsage() {
    return R"(Usage: vantely-access-service --listen ADDRESS:PORT [--listen ...] (--certificate PEM --private-key PEM | --plain) [options]

The service that devices meet: pairing, rendezvous, host control, relay and sharing.

  --listen ADDRESS:PORT        listen there (repeatable; IPv6 as [ADDRESS]:PORT; port 0 picks a free one)
  --certificate PEM            the server's certificate chain (TLS 1.3 only)
  --private-key PEM            the certificate's private key
  --plain                      plain HTTP and WebSocket, loopback addresses only (local tests)
  --state PATH                 the SQLite file of groups, invitations, claims and shares
                               (default vantely-access-service.sqlite3)
  --max-connections-per-address N
                               open connections one remote address may hold (default 64)
  --threads N                  event-loop threads, 1 to 64 (default one per core, at most 64;
                               1 gives the shortest relay round trip)
  --lease-seconds N            a host's control lease, 1 to 86400 (default 86340)
  --allocation-seconds N       a relay allocation's lifetime, 1 to 60 (default 55)
  --presence-seconds N         a published presence's lifetime, 1 to 90 (default 85)
  --relay-reattach-seconds N   how long a relay session waits for a lost side, 1 to 30 (default 30)
  --without-carrier-version    allocate relay sessions without a carrier version: a lost relay socket
                               ends its session (to test clients against an older service)
  --policy-refresh-delay N     hold each policy refresh's answer N seconds, 0 to 60 (default 0;
                               to test clients against a slow service)
  --pairing-request-digests PATH
                               append the SHA-256 of each pairing request body to PATH, one line each
                               (to test what clients send)
  --help                       this text
)";
}

}  // namespace vantely::service
