#pragma once

// tests/support/consent_server.py, the scripted Screen Sharing server that
// asks for a guest's consent and then splices the session to a real RFB
// server; the guest's side of that opening is tests/integration/RFBGuestSide.hpp.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/PrintingPeer.hpp"
#include "tests/integration/RFBGuestSide.hpp"

namespace vantely::testing {

/// consent_server.py with its options.
class ConsentServer : public PrintingPeer {
public:
    ConsentServer(const TemporaryDirectory& directory, std::vector<std::string> options)
        : PrintingPeer(directory, "consent-server", arguments(std::move(options))) {}

private:
    static std::vector<std::string> arguments(std::vector<std::string> options) {
        std::vector<std::string> argv{"/usr/bin/python3", sourceDirectory() + "/tests/support/consent_server.py"};
        argv.insert(argv.end(), options.begin(), options.end());
        return argv;
    }
};

}  // namespace vantely::testing
