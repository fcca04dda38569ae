#pragma once

#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Platform/Core/URL.hpp"
#include "VantelyAccessClient/Routes/RendezvousTransport.hpp"
#include "tests/integration/NetLab.hpp"
#include "tests/integration/ServiceTestPeers.hpp"
#include "tests/support/Eventually.hpp"

// A lab with the access service running in its public namespace under the
// service's own name, on port 443 with a test authority that every client
// of the test process trusts.

namespace vantely::testing {

/// The rendezvous transport every device of the lab builds: the service's own base URL.
inline RendezvousTransport serviceTransportOn(const runtime::asio::any_io_executor& executor) {
    RendezvousTransportOptions options;
    options.executor = executor;
    return RendezvousTransport::fromBaseURL(*URL::parse("https://" + NetLab::serviceHostName), false, options);
}

class ServiceLabSuite : public NetLabSuite {
protected:
    /// nat1's address on the public segment, which host1 goes out through.
    static inline const std::string hostPublicAddress = "198.20.0.2";
    static inline const std::string daemonName = "access-service";

    void SetUp() override {
        SKIP_WITHOUT_LAB();
        ASSERT_TRUE(makeTestAuthority(directory_, NetLab::serviceHostName));
        startService();
    }

    /// Starts the service on its address, certificate and state (again, after stopService or crashService).
    void startService() {
        std::vector<std::string> command{VANTELY_ACCESS_SERVICE, "--listen", NetLab::serviceAddress + ":443",
                                         "--certificate", directory_.file("server.pem"), "--private-key",
                                         directory_.file("server-key.pem"), "--state",
                                         directory_.file("state.sqlite3")};
        auto options = serviceOptions();
        command.insert(command.end(), options.begin(), options.end());
        ASSERT_TRUE(NetLab::startDaemon(prefix_, "svc", daemonName, command));
        started_ = true;
    }

    /// The service's options besides where it listens, its certificate and its state.
    virtual std::vector<std::string> serviceOptions() const { return {}; }

    void TearDown() override {
        if (started_) NetLab::stopDaemon(prefix_, daemonName);
    }

    /// Stops the service before the test ends.
    void stopService() {
        NetLab::stopDaemon(prefix_, daemonName);
        started_ = false;
    }

    /// Ends the service with SIGKILL, as a crash does: its connections end
    /// without TLS's close_notify.
    void crashService() {
        ASSERT_TRUE(NetLab::crashDaemon(prefix_, daemonName));
        started_ = false;
    }

    /// What the service printed so far (its first MiB).
    std::string serviceLog() const {
        constexpr std::size_t longestLog = 1 << 20;
        std::ifstream file(NetLab::daemonLogFile(prefix_, daemonName), std::ios::binary);
        std::string text(longestLog, '\0');
        file.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<std::size_t>(file.gcount()));
        return text;
    }

    /// Waits, from the calling namespace, until the service answers.
    void awaitService() {
        ASSERT_TRUE(eventually([&] { return serviceAnswers(client_); }))
            << "the service never answered at " << NetLab::serviceHostName;
    }

    TemporaryDirectory directory_;
    ScopedCertificateAuthority authority_{directory_.file("ca.pem")};
    ServiceTestClient client_{ServiceTestAddress{NetLab::serviceHostName, 443, std::nullopt, true}};
    bool started_ = false;
};

}  // namespace vantely::testing
