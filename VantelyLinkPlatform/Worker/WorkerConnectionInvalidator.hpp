#pragma once

#include <memory>
#include <utility>

#include "Platform/IPC/ServedConnection.hpp"

namespace vantely {

/// Keeps one admitted control connection alive while its entry is in the
/// server's table, and ends it on request.
class WorkerConnectionInvalidator {
public:
    explicit WorkerConnectionInvalidator(std::shared_ptr<ipc::ServedConnection> connection)
        : connection_(std::move(connection)) {}

    /// Ends the connection; its end handler then runs once. Any thread.
    void invalidate() const { connection_->close(); }

private:
    std::shared_ptr<ipc::ServedConnection> connection_;
};

}  // namespace vantely
