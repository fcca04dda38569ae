#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/PrintingPeer.hpp"

// The scripted HTTP server of tests/support/http_peer.py on loopback, and
// the requests it printed.

namespace vantely::testing {

class HTTPPeer : public PrintingPeer {
public:
    /// Its options, as http_peer.py names them ("--status", "302", ...),
    /// and an optional PEM certificate chain and key: it speaks TLS.
    HTTPPeer(const TemporaryDirectory& directory, std::vector<std::string> options,
             const std::optional<std::pair<std::string, std::string>>& identity = std::nullopt)
        : PrintingPeer(directory, "http-peer", arguments(std::move(options), identity)) {}

private:
    static std::vector<std::string> arguments(std::vector<std::string> options,
                                              const std::optional<std::pair<std::string, std::string>>& identity) {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/http_peer.py"};
        if (identity) argv.insert(argv.end(), {"--certificate", identity->first, "--key", identity->second});
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

}  // namespace vantely::testing
