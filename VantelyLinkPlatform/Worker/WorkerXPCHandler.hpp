#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Runtime/Asio.hpp"
#include "VantelyAccessClient/Gateway/AfterLoginWorker.hpp"
#include "VantelyLinkPlatform/Connectivity/LinkConnectivitySnapshot.hpp"
#include "VantelyLinkPlatform/Worker/WorkerCommand.hpp"
#include "VantelyLinkPlatform/Worker/WorkerReply.hpp"

// One control connection's requests: each turned into one call on the worker
// and one reply. Accepting a request never waits for the worker: it checks
// the size, decodes, takes a request slot and leaves the work to a task.
//
//   status         the worker's snapshot                       status
//   inspection     snapshot, then the network closure           inspection {1, snapshot, network}
//   reconcile      reloadIntent(), then the snapshot            status
//   pauseNow       pauseNow(), then the snapshot                status
//   policyChanged  policyChanged(bundle), then the snapshot     status; failure(unavailable) when it threw
//
// Every snapshot sent carries the handler's registration policy revision and
// build number in place of the worker's own (absent where the handler has
// none). An oversized or undecodable request, or one beyond the request
// budget, is answered failure(invalidRequest) at once and not carried out.
// A reply that cannot be encoded is not sent.

namespace vantely {

class WorkerXPCHandler : public std::enable_shared_from_this<WorkerXPCHandler> {
public:
    using Network = std::function<LinkConnectivitySnapshot()>;
    /// Takes one reply document; called at most once per request, from any thread.
    using Reply = std::function<void(std::string)>;

    struct Fields {
        std::shared_ptr<AfterLoginWorker> worker;
        /// This process's connectivity; called off the worker's executor.
        Network network;
        /// Takes a request slot; false when none is free.
        std::function<bool()> begin;
        /// Gives the slot back, once for each `begin` that returned true.
        std::function<void()> end;
        std::optional<std::uint64_t> registrationPolicyRevision;
        std::optional<std::uint64_t> executableBuildNumber;
        /// Where the requests' tasks run.
        runtime::asio::any_io_executor executor;
    };

    static std::shared_ptr<WorkerXPCHandler> create(Fields fields);

    /// Refuses, or starts the task that will reply; returns at once.
    void request(std::string bytes, Reply reply);
    /// Answers failure(invalidRequest); the request costs no slot.
    static void refuse(const Reply& reply);

private:
    explicit WorkerXPCHandler(Fields fields) : fields_(std::move(fields)) {}

    static runtime::asio::awaitable<void> carryOut(std::shared_ptr<WorkerXPCHandler> self, WorkerCommand command,
                                                   Reply reply);
    runtime::asio::awaitable<WorkerReply> answer(WorkerCommand command) const;
    /// The worker's snapshot with the handler's two numbers.
    AfterLoginWorkerSnapshot snapshot() const;

    const Fields fields_;
};

}  // namespace vantely
