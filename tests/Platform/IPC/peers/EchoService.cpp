// A local service for the tests of starting one: it starts as a real
// service does (in the background, one instance per name) and answers each
// request with its document, or with its pid when the document is "pid",
// so a test can tell which process served it.
//
//     echo_service NAME EXPECTED-CLIENT-EXECUTABLE IDLE-EXIT-SECONDS

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>

#include <boost/asio/io_context.hpp>

#include "Platform/IPC/ListeningService.hpp"
#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/Runtime/Task.hpp"

using namespace vantely;

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: echo_service NAME EXPECTED-CLIENT-EXECUTABLE IDLE-EXIT-SECONDS\n");
        return 64;
    }
    try {
        auto service =
            ipc::startListeningService(argv[1], files::UserEnvironment::ofProcess(), ipc::ServiceStart::background);
        if (!service) return 0;
        boost::asio::io_context context;
        ipc::LocalServerSettings settings;
        settings.expectedPeerExecutable = argv[2];
        settings.maximumRequestBytes = 1024;
        settings.maximumDrainedRequestBytes = 4096;
        settings.idleExit = std::chrono::seconds(std::stoi(argv[3]));
        settings.clock = runtime::Clock::continuous();
        auto admission = [](std::shared_ptr<ipc::ServedConnection> connection) {
            std::weak_ptr<ipc::ServedConnection> weak = connection;
            ipc::ConnectionHandlers handlers;
            handlers.request = [weak](std::uint32_t number, std::string document) {
                if (auto connection = weak.lock())
                    connection->reply(number, document == "pid" ? std::to_string(::getpid()) : document);
            };
            handlers.oversizedRequest = [weak](std::uint32_t number) {
                if (auto connection = weak.lock()) connection->reply(number, "oversized");
            };
            handlers.ended = [] {};
            return std::optional<ipc::ConnectionHandlers>(std::move(handlers));
        };
        auto server = ipc::LocalSocketServer::make(context.get_executor(), std::move(service->listening),
                                                   service->location.socketPath, settings, admission);
        runtime::spawn(context.get_executor(), server->run());
        context.run();
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "echo_service: %s\n", error.what());
        return 1;
    }
}
