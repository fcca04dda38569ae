#pragma once

// A mapping-service client over a ScriptedMappingLink on a test loop, with a
// virtual clock for its recovery waits, and the commands a test expects.

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Runtime/VirtualClock.hpp"
#include "VantelyLinkMappingProtocol/MappingServiceConfiguration.hpp"
#include "VantelyLinkMappingProtocol/MappingWireCoding.hpp"
#include "VantelyLinkPlatform/Connectivity/MappingServiceClient.hpp"
#include "tests/Platform/Runtime/RuntimeTesting.hpp"
#include "tests/VantelyLinkPlatform/Connectivity/ScriptedMappingLink.hpp"

namespace vantely::testing {

/// An id of its own for each `index`.
inline UUID mappingTestId(std::uint8_t index) {
    UUID::Storage bytes{};
    bytes[0] = 0xD0;
    bytes[15] = index;
    return UUID(bytes);
}

/// A TCP-over-IPv4 demand with an id of its own for `index`, on `port`
/// (40000 + index unless given).
inline MappingDemandSpec mappingTestDemand(std::uint8_t index, std::uint16_t port = 0) {
    return MappingDemandSpec{mappingTestId(index), MappingTransport::tcp,
                             port != 0 ? port : std::uint16_t(40000 + index), MappingFamily::ipv4};
}

inline MappingCommand mappingHello(MappingClientRole role) {
    return MappingCommand{MappingCommand::Hello{MappingServiceConfiguration::version, role, MappingPolicy{}}};
}
inline MappingCommand mappingDeclare(std::uint64_t generation, std::vector<MappingDemandSpec> demands) {
    return MappingCommand{MappingCommand::Declare{generation, std::move(demands)}};
}
inline MappingCommand mappingStatus() { return MappingCommand{MappingCommand::Status{}}; }

/// The documents the client sends for `commands`: compared as text, so a
/// mismatch prints readably.
inline std::vector<std::string> mappingDocuments(const std::vector<MappingCommand>& commands) {
    std::vector<std::string> documents;
    for (const auto& command : commands) documents.push_back(encodeMappingCommand(command));
    return documents;
}

class MappingClientFixture : public ::testing::Test {
protected:
    void TearDown() override {
        // Ends whatever still waits on the link (silent answers, sleeps).
        closeClient();
    }

    std::shared_ptr<MappingServiceClient> makeClient(MappingClientRole role) {
        return MappingServiceClient::make(MappingServiceClient::Dependencies{
            .role = role, .policy = {}, .link = link_, .executor = loop_.executor(), .clock = virtualClock_.clock()});
    }

    template <class T>
    T run(runtime::asio::awaitable<T> work) {
        return loop_.run(std::move(work));
    }
    template <class T>
    runtime::Task<T> start(runtime::asio::awaitable<T> work) {
        return runtime::spawn(loop_.executor(), std::move(work));
    }
    /// The service error `task` ended with; none when it succeeded or failed otherwise.
    template <class T>
    std::optional<MappingServiceError> failureOf(const runtime::Task<T>& task) {
        try {
            loop_.wait(task);
        } catch (const MappingServiceFailure& failure) {
            return failure.code();
        } catch (...) {
            ADD_FAILURE() << "not a mapping service failure";
        }
        return std::nullopt;
    }
    template <class T>
    std::optional<MappingServiceError> failureOf(runtime::asio::awaitable<T> work) {
        return failureOf(start(std::move(work)));
    }

    MappingStateSnapshot declare(std::uint8_t scope, std::vector<MappingDemandSpec> demands) {
        auto declaring = client_->declare(mappingTestId(scope), std::move(demands));
        return run(std::move(declaring));
    }
    bool holds(const UUID& scope) {
        auto looking = client_->holdsScope(scope);
        return run(std::move(looking));
    }
    void closeClient() {
        auto closing = client_->close();
        run(std::move(closing));
    }
    /// Blocks until exactly `count` sleepers wait on the virtual clock.
    void awaitSleepers(std::size_t count) {
        runtime::testing::waitUntil([&] { return virtualClock_.sleeperCount() == count; }, "virtual sleepers");
    }

    runtime::testing::TestLoop loop_;
    runtime::VirtualClock virtualClock_;
    std::shared_ptr<ScriptedMappingLink> link_ = std::make_shared<ScriptedMappingLink>(virtualClock_.clock());
    std::shared_ptr<MappingServiceClient> client_ = makeClient(MappingClientRole::worker);
};

}  // namespace vantely::testing
