/*
 * Turns the bytes of a control request into a worker call and an encoded reply. A request is
 * checked synchronously, then handed with its slot to a spawned task, which awaits the worker,
 * sends the answer and frees the slot. Refusals skip the task and reply on the caller's thread.
 * The fields are fixed at creation, so concurrent requests share them without a lock here.
 */
#include "VantelyLinkPlatform/Worker/WorkerXPCHandler.hpp"

#include <exception>
#include <utility>
#include <variant>

#include "Platform/Runtime/Task.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlCoding.hpp"
#include "VantelyLinkPlatform/Worker/WorkerControlLimits.hpp"

namespace vantely {
namespace {

namespace asio = runtime::asio;

/// Encodes and sends `reply`; a reply JSON cannot carry is not sent.
void workerHandlerSend(const WorkerReply& reply, const WorkerXPCHandler::Reply& send) {
    std::string document;
    try {
        document = encodeWorkerReply(reply);
    } catch (const std::exception&) {
        return;
    }
    send(std::move(document));
}

WorkerReply workerHandlerStatus(AfterLoginWorkerSnapshot snapshot) {
    return {WorkerReply::Status{std::move(snapshot)}};
}

/// Gives the request slot back however the task ends.
class WorkerHandlerSlot {
public:
    explicit WorkerHandlerSlot(std::function<void()> end) : end_(std::move(end)) {}
    ~WorkerHandlerSlot() { end_(); }
    WorkerHandlerSlot(const WorkerHandlerSlot&) = delete;
    WorkerHandlerSlot& operator=(const WorkerHandlerSlot&) = delete;

private:
    std::function<void()> end_;
};

}  // namespace

std::shared_ptr<WorkerXPCHandler> WorkerXPCHandler::create(Fields fields) {
    // The constructor is private, which std::make_shared could not reach. Shared ownership is
    // required because request calls shared_from_this.
    return std::shared_ptr<WorkerXPCHandler>(new WorkerXPCHandler(std::move(fields)));
}

void WorkerXPCHandler::request(std::string bytes, Reply reply) {
    if (bytes.size() > WorkerControlLimits::maximumCommandBytes) return refuse(reply);
    std::optional<WorkerCommand> command;
    try {
        command = decodeWorkerCommand(bytes);
    } catch (const std::exception&) {
        return refuse(reply);
    }
    // Taken last, after the size and decoding checks, so a refused request holds no slot that
    // would need giving back.
    if (!fields_.begin()) return refuse(reply);
    // The task owns a reference to the handler, so the connection may drop its own while the
    // worker is still busy.
    runtime::spawn(fields_.executor, carryOut(shared_from_this(), std::move(*command), std::move(reply)));
}

void WorkerXPCHandler::refuse(const Reply& reply) {
    workerHandlerSend(WorkerReply{WorkerReply::Failure{WorkerControlError::invalidRequest}}, reply);
}

asio::awaitable<void> WorkerXPCHandler::carryOut(std::shared_ptr<WorkerXPCHandler> self, WorkerCommand command,
                                                 Reply reply) {
    // Declared before the work and destroyed after the send, so the slot stays taken until the
    // reply has been handed over, even when encoding fails and nothing is sent.
    WorkerHandlerSlot slot(self->fields_.end);
    auto answering = self->answer(std::move(command));
    WorkerReply answer = co_await std::move(answering);
    workerHandlerSend(answer, reply);
}

asio::awaitable<WorkerReply> WorkerXPCHandler::answer(WorkerCommand command) const {
    AfterLoginWorker& worker = *fields_.worker;
    // An exception derived from std::exception, whether from the worker, a snapshot or the network
    // closure, becomes failure(unavailable), so carryOut still has an answer to send.
    try {
        if (std::holds_alternative<WorkerCommand::Inspection>(command.value)) {
            AfterLoginWorkerSnapshot current = snapshot();
            co_return WorkerReply{WorkerReply::Inspection{WorkerNetworkReport(std::move(current), fields_.network())}};
        }
        // A plain status command matches none of these branches and goes straight to the snapshot.
        if (std::holds_alternative<WorkerCommand::Reconcile>(command.value)) {
            auto reloading = worker.reloadIntent();
            co_await std::move(reloading);
        } else if (std::holds_alternative<WorkerCommand::PauseNow>(command.value)) {
            auto pausing = worker.pauseNow();
            co_await std::move(pausing);
        } else if (auto* changed = std::get_if<WorkerCommand::PolicyChanged>(&command.value)) {
            auto refreshing = worker.policyChanged(std::move(changed->value));
            co_await std::move(refreshing);
        }
        // Taken only after the awaited call has finished, so the reply shows the worker's state
        // after the command rather than before it.
        co_return workerHandlerStatus(snapshot());
    } catch (const std::exception&) {
        // Why the worker failed stays here: the channel carries only that it did.
    }
    co_return WorkerReply{WorkerReply::Failure{WorkerControlError::unavailable}};
}

AfterLoginWorkerSnapshot WorkerXPCHandler::snapshot() const {
    AfterLoginWorkerSnapshot current = fields_.worker->snapshot();
    // Assigned even when the handler has no number, which clears whatever the worker had put
    // there.
    current.registrationPolicyRevision = fields_.registrationPolicyRevision;
    current.executableBuildNumber = fields_.executableBuildNumber;
    return current;
}

}  // namespace vantely
