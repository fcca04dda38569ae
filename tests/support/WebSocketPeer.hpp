#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/PrintingPeer.hpp"
#include "tests/support/ScopedCertificateAuthority.hpp"

// The scripted WebSocket server of tests/support/websocket_peer.py on
// loopback, and what it printed.

namespace vantely::testing {

class WebSocketPeer : public PrintingPeer {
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
        : PrintingPeer(directory, "websocket-peer", arguments(setup)) {}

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
};

}  // namespace vantely::testing
