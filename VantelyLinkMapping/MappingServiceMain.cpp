#include "VantelyLinkMapping/MappingServiceMain.hpp"

#include <unistd.h>

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "Platform/Files/UserDirectories.hpp"
#include "Platform/IPC/ListeningService.hpp"
#include "Platform/IPC/LocalSocketServer.hpp"
#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkMapping/MappingObservers.hpp"
#include "VantelyLinkMapping/MappingServerSettings.hpp"
#include "VantelyLinkMapping/MappingServiceCore.hpp"
#include "VantelyLinkMapping/MappingXPCBudget.hpp"
#include "VantelyLinkMapping/MappingXPCServer.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceName.hpp"

namespace vantely {

namespace {

namespace asio = runtime::asio;

/// The application and its worker are one program, installed beside this one.
std::filesystem::path mappingMainExpectedClient() {
    auto directory = std::filesystem::canonical("/proc/self/exe").parent_path();
    return std::filesystem::weakly_canonical(directory / "vantely-link");
}

// The journal is consistent at every step and the next process reconciles
// the router, so a signal ends the process without touching anything.
extern "C" void mappingMainEndAtOnce(int) { ::_exit(0); }

void mappingMainHandleSignals() {
    struct sigaction ending {};
    ending.sa_handler = mappingMainEndAtOnce;
    sigemptyset(&ending.sa_mask);
    ::sigaction(SIGTERM, &ending, nullptr);
    ::sigaction(SIGINT, &ending, nullptr);
}

MappingRequestHandling mappingMainHandling(const std::shared_ptr<MappingServiceCore>& core) {
    return MappingRequestHandling{
        [core](MappingCommand command, UUID connection) { return core->handle(std::move(command), connection); },
        [core](UUID connection) { return core->disconnected(connection); }};
}

int mappingMainServe(const MappingServiceOptions& options, const files::UserEnvironment& environment,
                     ipc::ListeningService service) {
    asio::io_context context;
    const auto executor = context.get_executor();
    auto observers = std::make_shared<MappingObservers>();
    // Following holds the idle exit off. The core starts following only
    // after a hello, so the server is known by then; held weakly, since the
    // server holds the core through its admission.
    auto server = std::make_shared<std::weak_ptr<ipc::LocalSocketServer>>();
    auto core = MappingServiceCore::live(
        executor, options.role, environment,
        [observers](const MappingStateSnapshot& snapshot) { observers->broadcast(snapshot); },
        [server](bool following) {
            auto serving = server->lock();
            if (!serving) return;
            following ? serving->beginActivity() : serving->endActivity();
        });
    MappingXPCServer frontEnd(executor, mappingMainHandling(core), observers, std::make_shared<MappingXPCBudget>());
    auto settings =
        MappingServerSettings::make(mappingMainExpectedClient(), options.idleExit, runtime::Clock::continuous());
    auto serving = ipc::LocalSocketServer::make(executor, std::move(service.listening), service.location.socketPath,
                                                std::move(settings), frontEnd.admission());
    *server = serving;

    std::optional<std::string> listenerFailure;
    auto running = runtime::spawn(executor, [serving, core, &listenerFailure]() -> asio::awaitable<void> {
        try {
            auto run = serving->run();
            co_await std::move(run);
        } catch (const std::exception& error) {
            // The listening socket is unusable: no client can reach this
            // process any more, so it ends as at the idle exit and its lock
            // goes with it, for the next client to start a service that listens.
            listenerFailure = error.what();
        }
        auto ending = core->shutdown();
        co_await std::move(ending);
    });
    // Runs until no work is left, not merely until the core has ended: work
    // that the engine's providers left on the process's pools still comes
    // back to this loop, and must find it.
    context.run();
    if (!listenerFailure) return 0;
    std::cerr << "vantely-link-mapping: the listener failed: " << *listenerFailure << std::endl;
    return 1;
}

}  // namespace

int MappingServiceMain::run(const MappingServiceOptions& options) {
    try {
        const auto start = options.foreground ? ipc::ServiceStart::foreground : ipc::ServiceStart::background;
        const auto environment = files::UserEnvironment::ofProcess();
        auto service = ipc::startListeningService(mappingServiceName(options.role), environment, start);
        if (!service) return 0;
        mappingMainHandleSignals();
        return mappingMainServe(options, environment, std::move(*service));
    } catch (const std::exception& error) {
        std::cerr << "vantely-link-mapping: " << error.what() << std::endl;
        return 1;
    }
}

}  // namespace vantely
