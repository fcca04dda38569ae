// vantely-access-service: the service the devices meet, on loopback for
// local tests or on a public host with its certificate.

#include <csignal>
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include <boost/asio/signal_set.hpp>

#include "AccessService/Records/ServiceClock.hpp"
#include "AccessService/Server/ServiceLoops.hpp"
#include "AccessService/Server/ServiceServer.hpp"
#include "AccessService/ServiceAssembly.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyAccessProtocol/WebSocketCloseCodes.hpp"

namespace {

namespace asio = vantely::runtime::asio;
using namespace vantely::service;

std::string listeningText(const std::vector<asio::ip::tcp::endpoint>& endpoints, bool secure) {
    std::string text;
    for (const auto& endpoint : endpoints) {
        auto address = endpoint.address().to_string();
        if (endpoint.address().is_v6()) address = "[" + address + "]";
        text += (text.empty() ? "" : ", ") + address + ":" + std::to_string(endpoint.port());
    }
    return text + (secure ? " (TLS 1.3)" : " (plain, loopback only)");
}

/// One line per relay socket that ended, so an operator can follow a session's re-attachments.
void logRelaySocketEnd(const RelaySocketEnd& end) {
    // Abnormal is no code a peer sent: the connection dropped without a close frame.
    auto code = end.code == vantely::websocket_close::abnormal ? std::string("none") : std::to_string(end.code);
    // One write for the whole line: sockets of several loop threads end at once.
    const std::string line = "vantely-access-service: relay socket ended: session " + end.sessionID.lowercaseText() +
                             " " + std::string(caseName(end.role)) + " epoch " + std::to_string(end.epoch) + " code " +
                             code + "\n";
    std::cerr << line << std::flush;
}

int runService(const ServiceOptions& options) {
    ServiceLoops loops(options.loopThreads);
    auto executor = loops.executor();
    auto clock = ServiceClock::system();
    ServiceAssembly handlers(options, executor, clock, logRelaySocketEnd);
    auto server =
        ServiceServer::start(executor, options.server, handlers.routes(), clock.continuous, loops.executors());
    std::cerr << "vantely-access-service: listening on "
              << listeningText(server->endpoints(), options.server.certificate.has_value()) << std::endl;

    asio::signal_set signals(executor, SIGTERM, SIGINT);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        if (error) return;
        vantely::runtime::spawn(executor, [&]() -> asio::awaitable<void> {
            co_await server->stop();
            // Every connection has ended; what is left are the handlers' timers.
            loops.stop();
        });
    });
    loops.run();
    std::cerr << "vantely-access-service: stopped" << std::endl;
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // A client gone mid-write, or a closed output, is the writer's error to see, not the service's end.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        auto options = parseServiceOptions(arguments);
        if (!options) {
            std::cout << serviceOptionsUsage();
            return 0;
        }
        return runService(*options);
    } catch (const ServiceOptionsError& error) {
        std::cerr << "vantely-access-service: " << error.what() << std::endl;
        return 2;
    } catch (const std::exception& error) {
        std::cerr << "vantely-access-service: " << error.what() << std::endl;
        return 1;
    }
}
