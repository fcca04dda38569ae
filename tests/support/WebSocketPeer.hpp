#pragma once

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ScopedCertificateAuthority.hpp"
#include "tests/support/Subprocess.hpp"

// The scripted WebSocket server of tests/support/websocket_peer.py on
// loopback, and what it printed.

namespace vantely::testing {

class WebSocketPeer {
public:
    struct Setup {
        std::vector<std::string> steps;
        /// The subprotocol it selects, whatever was offered; empty for none.
        std::string answer = "vantely-control-v1";
        /// PEM certificate chain and key: it speaks TLS.
        std::optional<std::pair<std::string, std::string>> identity;
        /// Answers every upgrade with a redirect here instead.
        std::optional<std::string> redirect;
        /// Speaks TLS 1.2 at most.
        bool tls12Only = false;
        /// The script in tests/support: websocket_peer.py or one that adds steps to it.
        std::string script = "websocket_peer.py";
    };

    /// Plain WebSocket, selecting the control subprotocol.
    static Setup plain(std::vector<std::string> steps) {
        return Setup{std::move(steps), "vantely-control-v1", std::nullopt, std::nullopt, false};
    }

    WebSocketPeer(const TemporaryDirectory& directory, const Setup& setup)
        : output_(directory.file("websocket-peer-" + std::to_string(++count_) + ".out")),
          process_(arguments(setup), output_) {
        port_ = static_cast<std::uint16_t>(std::stoul(awaitLine("port ").substr(5)));
    }

    std::uint16_t port() const { return port_; }

    /// The first printed line that starts with `prefix` (waiting until one is printed).
    std::string awaitLine(const std::string& prefix) {
        for (int attempt = 0; attempt < 6000; ++attempt) {
            if (auto line = findLine(prefix)) return *line;
            if (!process_.running()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (auto line = findLine(prefix)) return *line;
        throw std::runtime_error("the WebSocket peer never printed \"" + prefix + "\"");
    }

private:
    static std::vector<std::string> arguments(const Setup& setup) {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/" + setup.script,
                                      "--answer-subprotocol", setup.answer};
        if (setup.identity) argv.insert(argv.end(), {"--certificate", setup.identity->first, "--key", setup.identity->second});
        if (setup.redirect) argv.insert(argv.end(), {"--redirect", *setup.redirect});
        if (setup.tls12Only) argv.push_back("--tls12");
        argv.insert(argv.end(), setup.steps.begin(), setup.steps.end());
        return argv;
    }

    std::optional<std::string> findLine(const std::string& prefix) const {
        std::ifstream file(output_);
        std::stringstream contents;
        contents << file.rdbuf();
        // Only whole lines: the peer may be writing the last one.
        std::string text = contents.str();
        auto lastNewline = text.rfind('\n');
        text.resize(lastNewline == std::string::npos ? 0 : lastNewline + 1);
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind(prefix, 0) == 0) return line;
        return std::nullopt;
    }

    static inline int count_ = 0;
    std::string output_;
    BackgroundProcess process_;
    std::uint16_t port_ = 0;
};

}  // namespace vantely::testing
