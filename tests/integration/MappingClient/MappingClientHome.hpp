#pragma once

// The folders, service settings and wire documents of the tests that meet the
// real mapping service through this program's link. The test executable is
// installed as the program is (`vantely-link` beside vantely-link-mapping), so
// the service it starts is the one beside it and both peer checks pass.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Core/UUID.hpp"
#include "Platform/IPC/LocalServiceClient.hpp"
#include "Platform/Runtime/Clock.hpp"
#include "VantelyLinkMappingProtocol/MappingCommand.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceName.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "tests/integration/MappingService/MappingServiceHome.hpp"

namespace vantely::testing {

/// The service's journal goes to the test's data folder: a spawned service
/// gets this process's environment, with the runtime folder the client names.
class MappingClientDataHome {
public:
    explicit MappingClientDataHome(const std::string& folder) {
        if (const char* previous = ::getenv("XDG_DATA_HOME")) previous_ = previous;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~MappingClientDataHome() {
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    MappingClientDataHome(const MappingClientDataHome&) = delete;
    MappingClientDataHome& operator=(const MappingClientDataHome&) = delete;

private:
    std::optional<std::string> previous_;
};

/// How the app role's service is reached from `home`, as the program reaches it.
inline ipc::LocalClientSettings mappingClientSettings(const MappingServiceHome& home) {
    const auto service = std::filesystem::canonical("/proc/self/exe").parent_path() / "vantely-link-mapping";
    ipc::LocalClientSettings settings;
    settings.serviceName = mappingServiceName(MappingClientRole::app);
    settings.environment.runtimeDirectory = home.runtimeDirectory();
    settings.environment.dataHome = home.dataDirectory();
    settings.expectedPeerExecutable = std::filesystem::weakly_canonical(service);
    settings.spawnArguments = std::vector<std::string>{service.string(), "--role", "app"};
    settings.maximumDocumentBytes = MappingServiceConfiguration::maximumReplyBytes;
    settings.clock = runtime::Clock::continuous();
    return settings;
}

inline std::string mappingClientHello() {
    MappingCommand::Hello hello;
    hello.version = MappingServiceConfiguration::version;
    hello.role = MappingClientRole::app;
    return encodeMappingCommand(MappingCommand{hello});
}

inline std::string mappingClientStatus() { return encodeMappingCommand(MappingCommand{MappingCommand::Status{}}); }

/// One TCP over IPv4 listener on `port`.
inline MappingDemandSpec mappingClientDemand(std::uint16_t port) {
    return MappingDemandSpec{UUID::random(), MappingTransport::tcp, port, MappingFamily::ipv4};
}

inline std::string mappingClientDeclare(std::uint64_t generation, std::vector<MappingDemandSpec> demands) {
    MappingCommand::Declare declare;
    declare.generation = generation;
    declare.demands = std::move(demands);
    return encodeMappingCommand(MappingCommand{declare});
}

/// The snapshot a reply document carries; nothing for a failure.
inline std::optional<MappingStateSnapshot> mappingClientStateOf(const std::string& reply) {
    const MappingReply decoded = decodeMappingReply(reply);
    if (!std::holds_alternative<MappingReply::State>(decoded.value)) return std::nullopt;
    return std::get<MappingReply::State>(decoded.value).snapshot;
}

}  // namespace vantely::testing
