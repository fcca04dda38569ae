#pragma once

// What the lab's peer programs share: their NAME=VALUE command line, their
// output lines and the files and endpoints they are given. Everything read
// is bounded before it is decoded.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Platform/Coding/Codec.hpp"
#include "Platform/Crypto/P256.hpp"
#include "Platform/Net/TransportEndpoint.hpp"
#include "VantelyAccessProtocol/SignedPairing.hpp"
#include "VantelyAccessProtocol/TemporarySharingMessages.hpp"
#include "tests/Platform/Crypto/Hex.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace vantely::peer_program {

inline constexpr std::size_t longestArgument = 4096;
inline constexpr std::streamsize longestInvitationFile = 64 * 1024;
/// Chunks of a paced half: small, so that many cross before the carrier switches.
inline constexpr std::size_t pacedChunkLength = 16 * 1024;
inline constexpr std::uint64_t largestCount = std::uint64_t(1) << 32;
inline constexpr int longestWaitSeconds = 600;

inline void say(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

/// A decimal port, 1 to 65535.
inline std::uint16_t portOf(const std::string& text) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("bad port '" + text.substr(0, 8) + "'");
    int port = std::stoi(text);
    if (port <= 0 || port > 65535) throw std::invalid_argument("port out of range");
    return static_cast<std::uint16_t>(port);
}

class Arguments {
public:
    Arguments(int argc, char** argv) {
        for (int i = 2; i < argc; ++i) {
            std::string argument = argv[i];
            auto equals = argument.find('=');
            if (argument.size() > longestArgument || equals == std::string::npos)
                throw std::invalid_argument("expected NAME=VALUE, got '" + argument.substr(0, 64) + "'");
            values_[argument.substr(0, equals)] = argument.substr(equals + 1);
        }
    }
    std::string text(const std::string& name) const {
        auto found = values_.find(name);
        if (found == values_.end()) throw std::invalid_argument("missing argument " + name);
        return found->second;
    }
    std::optional<std::string> optional(const std::string& name) const {
        auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    UUID id(const std::string& name) const {
        auto id = UUID::parse(text(name));
        if (!id) throw std::invalid_argument(name + " is no UUID");
        return *id;
    }
    Bytes hex(const std::string& name) const { return testing::fromHex(text(name)); }
    std::uint16_t port(const std::string& name) const { return portOf(text(name)); }
    crypto::P256PrivateKey key(const std::string& name) const { return crypto::P256PrivateKey::fromRaw(hex(name)); }

private:
    std::map<std::string, std::string> values_;
};

inline SignedPairing<TemporaryInvitation> readInvitation(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw std::invalid_argument("cannot read " + path);
    std::string text(static_cast<std::size_t>(longestInvitationFile) + 1, '\0');
    file.read(text.data(), longestInvitationFile + 1);
    if (file.gcount() > longestInvitationFile) throw std::invalid_argument("invitation file too long");
    text.resize(static_cast<std::size_t>(file.gcount()));
    return coding::decode<SignedPairing<TemporaryInvitation>>(coding::JSON::parse(text));
}

/// A decimal count, 1 to `largestCount`.
inline std::uint64_t countOf(const std::string& text) {
    if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos)
        throw std::invalid_argument("bad count '" + text.substr(0, 12) + "'");
    auto count = std::stoull(text);
    if (count == 0 || count > largestCount) throw std::invalid_argument("count out of range");
    return count;
}

/// A decimal number of seconds, at most `longestWaitSeconds`.
inline std::chrono::seconds waitOf(const std::string& text) {
    return std::chrono::seconds(std::min<std::uint64_t>(countOf(text), longestWaitSeconds));
}

/// "198.20.0.20:50000" as an endpoint.
inline net::HostPortEndpoint endpointOf(const std::string& text) {
    auto colon = text.rfind(':');
    if (colon == std::string::npos) throw std::invalid_argument("expected IPV4:PORT");
    return {text.substr(0, colon), portOf(text.substr(colon + 1))};
}

/// Runs the mode named by the first argument with the NAME=VALUE arguments
/// after it; any failure prints "failed WHAT" and gives status 1.
inline int runMode(int argc, char** argv, const std::string& program,
                   const std::map<std::string, std::function<void(const Arguments&)>>& modes) {
    try {
        if (argc < 2) throw std::invalid_argument("usage: " + program + " MODE NAME=VALUE...");
        auto mode = modes.find(argv[1]);
        if (mode == modes.end()) throw std::invalid_argument("unknown mode " + std::string(argv[1]).substr(0, 64));
        mode->second(Arguments(argc, argv));
    } catch (const std::exception& failure) {
        say(std::string("failed ") + failure.what());
        return 1;
    }
    return 0;
}

/// Ends a peer whose closing left work on the process-wide executors (a last
/// release to a service, a socket's closing handshake): those pools are never
/// joined, so the static destructors (the TLS library's among them) must not
/// run under that work. The output is flushed and the leak check still runs.
[[noreturn]] inline void endUnderBackgroundWork(int status) {
    std::cout.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}

}  // namespace vantely::peer_program
