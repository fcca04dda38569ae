#pragma once

#include <memory>
#include <string>

#include "Platform/IPC/ServedConnection.hpp"

namespace vantely {

/// One connected client as broadcasts reach it. Holding the connection keeps
/// it reachable until its end removes the proxy from the registry.
struct MappingObserverProxy {
    std::shared_ptr<ipc::ServedConnection> connection;

    /// Queues the encoded state; never waits for the client.
    void stateChanged(std::shared_ptr<const std::string> document) const { connection->push(std::move(document)); }
};

}  // namespace vantely
